// Configuration Manager wrappers over the run-time table.
#include "lib/os/cfgmgr.h"

#include <cstdlib>
#include <cstring>

#include "lib/base/heapblock.h"
#include "lib/os/osentries.h"
#include "lib/os/osinfo.h"

// -1 means not tried yet, after which the value is 1 or 0; a failed load is never retried.
bool LoadCfgMgr() {
  static int loaded = -1;
  if (loaded < 0) {
    // The device entries are loaded first, before the Configuration Manager entries.
    OsLoadDeviceEntries();
    // Under the emulator the entries are already there; the library is still loaded as on Windows.
    loaded = OsLoadCfgMgrEntries(IsWindowsNt()) || OsDeviceEmulatorActive();
  }
  return loaded == 1;
}

bool CmIsDevNodeStarted(uint32_t devInst) {
  if (!LoadCfgMgr())
    return false;
  auto f = OsEntries().CM_Get_DevNode_Status;
  if (!f)
    return false;
  ULONG status = 0, problem = 0;
  // The call must succeed and report DN_STARTED; any failure reads as not started.
  return f(&status, &problem, devInst, 0) == CR_SUCCESS && (status & DN_STARTED);
}

uint32_t CmGetParent(uint32_t devInst) {
  if (!LoadCfgMgr())
    return 0;
  auto f = OsEntries().CM_Get_Parent;
  if (!f)
    return 0;
  DEVINST parent = 0;
  // 0 is both the failure answer and the value no real parent is expected to have.
  return f(&parent, devInst, 0) == CR_SUCCESS ? parent : 0;
}

char* CmGetDeviceId(uint32_t devInst) {
  if (!LoadCfgMgr())
    return nullptr;
  auto size = OsEntries().CM_Get_Device_ID_Size;
  auto get = OsEntries().CM_Get_Device_IDA;
  if (!size || !get)
    return nullptr;
  ULONG length = 0;
  // The reported length leaves out the terminator, hence the +1 in the allocation and the call
  // below.
  if (size(&length, devInst, 0) != CR_SUCCESS)
    return nullptr;
  zerk::HeapBlock<char> id(static_cast<char*>(calloc(1, length + 1)));
  if (!id)
    return nullptr;
  if (get(devInst, id.get(), length + 1, 0) != CR_SUCCESS)
    return nullptr;
  id.get()[length] = '\0';
  // Ownership passes to the caller, who frees the text with free(); on each earlier return
  // HeapBlock frees it instead.
  return id.release();
}

namespace {

template <typename Get>
void* GetProperty(Get get, uint32_t devInst, uint32_t property, uint32_t expectedType, uint32_t* size,
                  uint32_t terminator) {
  if (size)
    *size = 0;
  if (!get || devInst == 0)
    return nullptr;
  ULONG type = 0, length = 0;
  get(devInst, property, &type, nullptr, &length, 0);
  if (length == 0 || type != expectedType)
    return nullptr;
  // Room for a terminator after the data, so a text without one still ends.
  zerk::HeapBlock<void> buffer(calloc(1, length + terminator));
  if (!buffer)
    return nullptr;
  ULONG got = length;
  // got goes in as the buffer size and comes back as the byte count actually written, which is
  // what *size reports.
  if (get(devInst, property, &type, buffer.get(), &got, 0) != CR_SUCCESS)
    return nullptr;
  if (size)
    *size = got;
  return buffer.release();
}

}  // namespace

void* CmGetDevNodePropertyA(uint32_t devInst, uint32_t property, uint32_t expectedType, uint32_t* size) {
  // The load result is ignored: a failed load leaves the entry null, and GetProperty then returns
  // null.
  LoadCfgMgr();
  return GetProperty(OsEntries().CM_Get_DevNode_Registry_PropertyA, devInst, property, expectedType, size, 2);
}

void* CmGetDevNodePropertyW(uint32_t devInst, uint32_t property, uint32_t expectedType, uint32_t* size) {
  LoadCfgMgr();
  return GetProperty(OsEntries().CM_Get_DevNode_Registry_PropertyW, devInst, property, expectedType, size, 4);
}

// ASPI transport: one request block, one 1024-byte data buffer and one completion event for the
// process. A request the layer answers "pending" is waited for without a time-out, as the layer
// always completes it (or fails it) itself.
#include "lib/devices/w98scsi.h"

#include <windows.h>

#include <cstring>

#include "lib/devices/w98disk.h"
#include "lib/os/handles.h"

namespace {

const uint8_t kExecute = 2;
const uint8_t kPending = 0, kCompleted = 1, kNoAdapters = 0xE8;
// Only one direction bit is set per request, and exactly one of kEventNotify or kPosting is added
// by Send.
const uint8_t kDataIn = 0x08, kDataOut = 0x10, kEventNotify = 0x40, kPosting = 0x01;
const uint32_t kSharedBufferSize = 1024;

#pragma pack(push, 1)
// SRB_ExecSCSICmd of the ASPI layer (80 bytes in the 32-bit process that Windows 9x runs).
struct AspiExecuteBlock {
  uint8_t Command, Status, HostAdapter, Flags;
  uint32_t HeaderReserved;
  uint8_t Target, Lun;
  uint16_t Reserved1;
  uint32_t BufferLength;
  uint8_t* Buffer;
  uint8_t SenseLength, CdbLength, AdapterStatus, TargetStatus;
  // Holds the event handle under kEventNotify or the address of OnCompletion under kPosting.
  void* Completion;
  void* Reserved2;
  uint8_t Reserved3[16];
  uint8_t Cdb[16];
  uint8_t Sense[16];
};
#pragma pack(pop)
// Checked only in a 32-bit build, where the pointers are 4 bytes; in a 64-bit build they widen the
// block.
static_assert(sizeof(void*) != 4 || sizeof(AspiExecuteBlock) == 80, "the ASPI request block is 80 bytes");

typedef DWORD(__cdecl* GetSupportInfoFn)();
typedef DWORD(__cdecl* SendCommandFn)(void* request);

// A non-null library marks the layer as loaded; LoadAspi returns at once while it is set.
struct AspiLayer {
  HMODULE library = nullptr;
  GetSupportInfoFn getSupportInfo = nullptr;
  SendCommandFn sendCommand = nullptr;
  FARPROC getBuffer = nullptr, freeBuffer = nullptr, translateAddress = nullptr;
  HANDLE event = nullptr;
};

AspiLayer g_aspi;
// Each Execute method clears this block and sets Buffer and BufferLength before Send fills in the
// rest.
AspiExecuteBlock g_block;
uint8_t g_sharedBuffer[kSharedBufferSize];
// Set by OnCompletion and polled by Send, only when no event could be made.
volatile LONG g_done = 0;

void __cdecl OnCompletion(void*) { InterlockedExchange(&g_done, 1); }

bool Send(const clScsi& transport, const uint8_t* cdb, uint8_t cdbLength, uint8_t flags) {
  // A CDB longer than the 16-byte Cdb field is refused before the layer is loaded.
  if (!cdb || cdbLength > sizeof g_block.Cdb || !LoadAspi())
    return false;
  // The event is made once and kept until UnloadAspi; if it cannot be made, completion falls back
  // to the posting callback.
  if (!g_aspi.event)
    g_aspi.event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (g_aspi.event) {
    // Reset before sending, so a signal left by an earlier request does not end this wait.
    ResetEvent(g_aspi.event);
    g_block.Completion = g_aspi.event;
    flags |= kEventNotify;
  } else {
    g_done = 0;
    g_block.Completion = reinterpret_cast<void*>(&OnCompletion);
    flags |= kPosting;
  }
  g_block.Command = kExecute;
  g_block.HostAdapter = transport.PathId;
  g_block.Target = transport.TargetId;
  g_block.Lun = transport.Lun;
  g_block.Flags = flags;
  // Asks for 14 sense bytes, which fit in the 16-byte Sense field.
  g_block.SenseLength = 14;
  g_block.CdbLength = cdbLength;
  memcpy(g_block.Cdb, cdb, cdbLength);
  // A missing entry point counts as the same failure as a -1 return.
  DWORD result = g_aspi.sendCommand ? g_aspi.sendCommand(&g_block) : static_cast<DWORD>(-1);
  if (result == static_cast<DWORD>(-1))
    return false;
  // Any other immediate status skips the wait and is judged by g_block.Status below.
  if (result == kPending) {
    if (g_aspi.event) {
      // Each wait lasts 50 ms and is followed by a 10 ms sleep; there is no overall limit.
      while (WaitForSingleObject(g_aspi.event, 50) == WAIT_TIMEOUT)
        Sleep(10);
      Sleep(1);
      ResetEvent(g_aspi.event);
    } else {
      while (!g_done)
        Sleep(10);
    }
  }
  // A request that was pending and then ended in error also returns false here.
  return g_block.Status == kCompleted;
}

}  // namespace

bool LoadAspi() {
  if (g_aspi.library)
    return true;
  zerk::Library owned(LoadLibraryA("wnaspi32.dll"));
  if (!owned)
    return false;
  HMODULE library = owned.Get();
  auto getSupportInfo = reinterpret_cast<GetSupportInfoFn>(reinterpret_cast<void*>(GetProcAddress(library, "GetASPI32SupportInfo")));
  DWORD info = getSupportInfo ? getSupportInfo() : static_cast<DWORD>(-1);
  // The status is bits 8 to 15; "no adapters" is accepted as a working layer, and any value above
  // 0xFFFF is refused.
  uint8_t status = static_cast<uint8_t>(info >> 8);
  if (info == static_cast<DWORD>(-1) || info > 0xFFFF || (status != kCompleted && status != kNoAdapters))
    return false;
  // The library is kept only after the support check passes; the failure paths above return before
  // Detach.
  g_aspi.library = owned.Detach();
  g_aspi.getSupportInfo = getSupportInfo;
  g_aspi.sendCommand = reinterpret_cast<SendCommandFn>(reinterpret_cast<void*>(GetProcAddress(library, "SendASPI32Command")));
  g_aspi.getBuffer = GetProcAddress(library, "GetASPI32Buffer");
  g_aspi.freeBuffer = GetProcAddress(library, "FreeASPI32Buffer");
  g_aspi.translateAddress = GetProcAddress(library, "TranslateASPI32Address");
  return true;
}

void UnloadAspi() {
  if (g_aspi.event)
    CloseHandle(g_aspi.event);
  if (g_aspi.library)
    FreeLibrary(g_aspi.library);
  // Clearing the struct lets the next LoadAspi load the library again and the next Send make a new
  // event.
  g_aspi = AspiLayer();
}

bool clW98Scsi::ExecuteIn(const uint8_t* cdb, uint8_t cdbLength, void* buffer, uint32_t* length) {
  memset(&g_block, 0, sizeof g_block);
  // The caller's buffer is zeroed, so bytes the device does not send read as zero.
  if (buffer && *length)
    memset(buffer, 0, *length);
  g_block.Buffer = static_cast<uint8_t*>(buffer);
  g_block.BufferLength = *length;
  if (!Send(*this, cdb, cdbLength, kDataIn))
    return false;
  *length = g_block.BufferLength;
  return true;
}

bool clW98Scsi::ExecuteInShared(const uint8_t* cdb, uint8_t cdbLength, void* buffer, uint16_t* length) {
  memset(&g_block, 0, sizeof g_block);
  memset(g_sharedBuffer, 0, sizeof g_sharedBuffer);
  g_block.Buffer = g_sharedBuffer;
  // The transfer goes through the 1024-byte shared buffer; asking for 4096 requests 1024 bytes and
  // copies at most 1024 back.
  g_block.BufferLength = *length < kSharedBufferSize ? *length : kSharedBufferSize;
  if (!Send(*this, cdb, cdbLength, kDataIn))
    return false;
  uint32_t moved = g_block.BufferLength < *length ? g_block.BufferLength : *length;
  if (buffer)
    memcpy(buffer, g_sharedBuffer, moved);
  *length = static_cast<uint16_t>(moved);
  return true;
}

bool clW98Scsi::ExecuteOut(const uint8_t* cdb, uint8_t cdbLength, const void* data, uint32_t* length) {
  memset(&g_block, 0, sizeof g_block);
  g_block.Buffer = static_cast<uint8_t*>(const_cast<void*>(data));
  // With no data the request is sent with length 0.
  g_block.BufferLength = data ? *length : 0;
  if (!Send(*this, cdb, cdbLength, kDataOut))
    return false;
  *length = g_block.BufferLength;
  return true;
}

clScsi* CreateW98Scsi(clDisk* disk) {
  if (!disk || disk->Kind != kDeviceListDisks)
    return nullptr;
  const W98DiskRecord* record = static_cast<clW98Disk*>(disk)->VxdRecord;
  // Only records on bus 1 (USB) get a transport.
  if (!record || W98RecordBus(record) != 1)
    return nullptr;
  const char* product = W98RecordProductText(record);
  if (memcmp(product, "ITEPDR", 6) == 0 || memcmp(product, "genestor", 8) == 0)
    return nullptr;
  auto* transport = new clW98Scsi;
  // The adapter number goes into PathId, which Send passes as the host adapter.
  W98RecordScsiAddress(record, &transport->PathId, &transport->TargetId, &transport->Lun);
  return transport;
}

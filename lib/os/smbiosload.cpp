// Getting the firmware's SMBIOS tables from Windows.
#include "lib/base/heapblock.h"
#include "lib/base/lebytes.h"
#include "lib/os/smbios.h"

#include "lib/os/osentries.h"
#include "lib/os/osinfo.h"
#include "lib/os/regutil.h"

#include <cstdlib>

uint8_t* LoadSmbiosTable(uint32_t* size) {
  *size = 0;
  int type = GetOsType();
  if (!IsWindowsNt())
    return nullptr;
  zerk::HeapBlock<uint8_t> data;
  DWORD got = 0;
  // NT 4 through XP read the registry copy. Every other NT type, Server 2003 and kOsUnknown
  // included, uses the firmware-table call.
  if (type >= kOsWinNt && type <= kOsWinXp) {
    DWORD error = 0;
    data.reset(RegReadBinaryA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\mssmbios\\Data",
                              "SMBiosData", &got, &error));
  } else {
    const DWORD kRsmb = 0x52534D42;
    // The first call, with no buffer, returns the size; the second must return exactly that many
    // bytes.
    got = OsGetSystemFirmwareTable(kRsmb, 0, nullptr, 0);
    if (got == 0)
      return nullptr;
    data.reset(static_cast<uint8_t*>(calloc(got, 1)));
    if (!data || OsGetSystemFirmwareTable(kRsmb, 0, data.get(), got) != got)
      return nullptr;
  }
  if (!data)
    return nullptr;
  // got is checked against the header size first, so the subtraction cannot wrap. For example,
  // 1032 bytes need a length field of 1024.
  if (got < kSmbiosHeaderSize || Get32(data.get() + 4) != got - kSmbiosHeaderSize)
    return nullptr;
  *size = got;
  return data.release();
}

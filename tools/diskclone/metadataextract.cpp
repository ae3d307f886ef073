// Expands a metadata image into a raw disk image through the image object's own reads (tests and
// support staff; never shipped). Sectors the image never stored read as zeros and are left as holes.
//
//   metadataextract IMAGE OUT
//
// Exit code 0 on success, 1 when the image cannot be read (reason printed), 2 for a usage error.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "clone/image/filediskobject.h"
#include "lib/os/osentries.h"

namespace {

bool AllZero(const std::vector<uint8_t>& bytes, uint32_t n)
{
  for (uint32_t i = 0; i < n; i++)
    if (bytes[i] != 0)
      return false;
  return true;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
  if (argc != 3) {
    fprintf(stderr, "usage: metadataextract IMAGE OUT\n");
    return 2;
  }
  clFileDiskObject image;
  image.SetFileName(argv[1]);
  uint32_t error = image.Open();
  if (error != 0) {
    printf("** Open metadata image fail, Error(%u)\n", unsigned(error));
    return 1;
  }
  HANDLE out = OsCreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    printf("** Create output fail, Error(%lu)\n", GetLastError());
    return 1;
  }
  std::vector<uint8_t> buffer(kDiskImageBlockBytes);
  const uint64_t total = image.DiskBytes();
  uint64_t stored = 0;
  for (uint64_t offset = 0; offset < total && error == 0;) {
    const uint32_t want = uint32_t(std::min<uint64_t>(buffer.size(), total - offset));
    const uint32_t n = image.ReadBytes(buffer.data(), offset, want, &error);
    if (error != 0)
      break;
    if (!AllZero(buffer, n)) {
      OVERLAPPED at{};
      at.Offset = DWORD(offset);
      at.OffsetHigh = DWORD(offset >> 32);
      DWORD done = 0;
      if (!OsWriteFile(out, buffer.data(), n, &done, &at) || done != n)
        error = GetLastError() != 0 ? GetLastError() : ERROR_WRITE_FAULT;
      stored += n;
    }
    offset += n;
  }
  LARGE_INTEGER end;
  end.QuadPart = LONGLONG(total);
  if (error == 0 && (!SetFilePointerEx(out, end, nullptr, FILE_BEGIN) || !SetEndOfFile(out)))
    error = GetLastError();
  CloseHandle(out);
  if (error != 0) {
    printf("** Expand metadata image fail, Error(%u)\n", unsigned(error));
    return 1;
  }
  printf("Expanded [%s] bytes, [%s] of them stored\n", std::to_string(total).c_str(), std::to_string(stored).c_str());
  return 0;
}

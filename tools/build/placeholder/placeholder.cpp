#include <windows.h>

#include <thread>

#include "minilzo.h"
#include "zlib.h"

int main()
{
  if (lzo_init() != LZO_E_OK)
    return 1;
  // Pull in the thread runtime, which is what brings the GetTickCount64 import.
  int result = 0;
  std::thread worker([&result] { result = zlibVersion()[0] == ZLIB_VERSION[0] ? 0 : 1; });
  worker.join();
  return result;
}

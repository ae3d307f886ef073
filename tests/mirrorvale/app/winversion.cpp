// Prints how the program judges the Windows it runs on; exit code: 1 supported, 2 accepted version.
#include <windows.h>

#include <cstdio>

#include "lib/os/osinfo.h"
#include "mirrorvale/app/model/appsettings.h"

int main() {
  bool supported = IsSupportedWindows();
  bool accepted = IsAcceptedWindowsVersion();
  printf("%d %d %s\n", GetOsType(), GetOsArchitecture(), GetOsNameA());
  return (supported ? 1 : 0) | (accepted ? 2 : 0);
}

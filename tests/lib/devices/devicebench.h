#pragma once
// The device tests' bench: the sfdisk images of make-fixtures.sh behind the emulator.
#include <windows.h>

#include <string>

#include "benchfiles.h"

namespace devicebench {

inline std::string FixtureFolder() {
  return std::string("T:\\devfix-") + (sizeof(void*) == 8 ? "x64" : "x86") + "\\";
}

// A system disk behind C:, the MBR disk (device 1), the GPT disk (device 2, no length query), a
// present disk that is not started, and three volumes (C:, E: on the MBR disk, F: over both).
inline std::string StandardBench(const std::string& extra = std::string()) {
  std::string f = FixtureFolder();
  return "trace = trace.txt\n"
         "[disk system]\nimage = " + f + "system.img\nbus = sata\nvendor = ATA\nproduct = SYSTEM DISK\ndevice-number = 0\n"
         "[disk mbr9]\nimage = " + f + "mbr9.img\nbus = usb\nremovable = yes\nvendor = ACME\nproduct = MBR NINE\n"
         "serial = M9\ndevice-number = 1\nfriendly-name = ACME MBR NINE USB Device\n"
         "[disk gpt9]\nimage = " + f + "gpt9.img\nbus = usb\nvendor = ACME\nproduct = GPT NINE\nserial = G9\n"
         "device-number = 2\nlength-query-fails = yes\n"
         "[disk idle]\nimage = " + f + "system.img\nstarted = no\ndevice-number = 3\n"
         "[volume c]\ndisk = system\noffset = 1M\nletter = C\n"
         "[volume data]\ndisk = mbr9\noffset = 1M\nlength = 2M\nletter = E\nlabel = DATA\n"
         "[volume span]\nextent = mbr9 3M 2M\nextent = gpt9 1M 4M\nletter = F\n" + extra;
}

// The emulator's test control, once the library has loaded it.
inline int EmuControl(const char* command) {
  HMODULE dll = GetModuleHandleA("deviceemu.dll");
  if (!dll)
    return -1;
  auto control = reinterpret_cast<int (*)(const char*)>(reinterpret_cast<void*>(GetProcAddress(dll, "EmuControl")));
  return control ? control(command) : -1;
}

inline std::string Trace() { return benchfiles::ReadText(benchfiles::TestFolder() + "trace.txt"); }

inline int CountLines(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

}  // namespace devicebench

// The few behaviours in which one program of the family differs from another inside the shared
// library, chosen once at start-up: Bayrunner folds only ASCII letters when it compares names, and
// without full rights it opens devices through the device-open driver, whose handles take the
// system's own pass-through layout.
#pragma once

enum class CaseFolding { Wide, AsciiOnly };

// How device opens go when the process cannot open the system drive for reading and writing.
enum class DeviceOpenStrategy {
  PlainOnly,              // plain opens only; no SCSI transport without full rights
  DriverWhenRestricted,   // the device-open driver first, then the plain opens
};

// The SCSI pass-through layout of a handle the device-open driver gave.
enum class DriverPassThroughLayout {
  ProcessOwn,     // what this process would send to the port driver itself
  SystemNative,   // 64-bit on 64-bit Windows whatever the process, as the driver takes it
};

struct ProgramProfile {
  CaseFolding caseFolding;
  DeviceOpenStrategy deviceOpen;
  DriverPassThroughLayout driverLayout;
};

extern const ProgramProfile kMirrorvaleProfile;
extern const ProgramProfile kBayrunnerProfile;

void SelectProgramProfile(const ProgramProfile& profile);
const ProgramProfile& CurrentProgramProfile();

// The few behaviours in which one program of the family differs from another inside the shared
// library, chosen once at start-up: Bayrunner folds only ASCII letters when it compares names.
#pragma once

enum class CaseFolding { Wide, AsciiOnly };

struct ProgramProfile {
  CaseFolding caseFolding;
};

extern const ProgramProfile kMirrorvaleProfile;
extern const ProgramProfile kBayrunnerProfile;

void SelectProgramProfile(const ProgramProfile& profile);
const ProgramProfile& CurrentProgramProfile();

#include "lib/base/programprofile.h"

const ProgramProfile kMirrorvaleProfile = {CaseFolding::Wide};
const ProgramProfile kBayrunnerProfile = {CaseFolding::AsciiOnly};

namespace {
const ProgramProfile* g_profile = &kMirrorvaleProfile;
}

void SelectProgramProfile(const ProgramProfile& profile) { g_profile = &profile; }
const ProgramProfile& CurrentProgramProfile() { return *g_profile; }

/*
 * Holds the two profiles and a pointer to the chosen one, which is Mirrorvale until
 * SelectProgramProfile is called. The argument's address is kept, so it must outlive every later
 * lookup.
 */
#include "lib/base/programprofile.h"

const ProgramProfile kMirrorvaleProfile = {CaseFolding::Wide, DeviceOpenStrategy::PlainOnly,
                                           DriverPassThroughLayout::ProcessOwn};
const ProgramProfile kBayrunnerProfile = {CaseFolding::AsciiOnly, DeviceOpenStrategy::DriverWhenRestricted,
                                          DriverPassThroughLayout::SystemNative};

namespace {
const ProgramProfile* g_profile = &kMirrorvaleProfile;
}

void SelectProgramProfile(const ProgramProfile& profile) { g_profile = &profile; }
const ProgramProfile& CurrentProgramProfile() { return *g_profile; }

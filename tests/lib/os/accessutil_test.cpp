/*
 * Tests that rebuilding a DACL and granting file access behave as expected. Each case's SDDL is
 * parsed into a descriptor and rebuilt with an allow entry for the built-in Users SID with
 * GENERIC_ALL. The rebuilt DACL is turned back into SDDL and compared as text. The file test
 * creates a file in the temp folder, grants access on it and on a missing path, then deletes it.
 */
#include "lib/os/accessutil.h"
#include "lib/os/handles.h"

#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// what labels the case in the trace, before is the input SDDL, and after is the expected SDDL of
// the rebuilt DACL alone.
struct DaclCase {
  const char* what;
  const wchar_t* before;
  const wchar_t* after;
};

// The users group (BU) gets exactly one explicit allow entry with full access (GA), after the
// other explicit entries and before every inherited one.
const DaclCase kDaclCases[] = {
    {"explicit deny replaced", L"D:(D;;FA;;;BU)(A;;FA;;;SY)", L"D:(A;;FA;;;SY)(A;;GA;;;BU)"},
    {"explicit allow replaced", L"D:(A;;FR;;;BU)", L"D:(A;;GA;;;BU)"},
    {"inherited entries kept after the new one, auto-inherit carried",
     L"D:AI(A;;FA;;;SY)(A;ID;FR;;;WD)(D;ID;FA;;;BU)",
     L"D:ARAI(A;;FA;;;SY)(A;;GA;;;BU)(A;ID;FR;;;WD)(D;ID;FA;;;BU)"},
    {"explicit entries after an inherited one stay where they are",
     L"D:(A;ID;FR;;;WD)(A;;FR;;;BU)", L"D:(A;;GA;;;BU)(A;ID;FR;;;WD)(A;;FR;;;BU)"},
    {"protected stays protected", L"D:P(A;;FA;;;SY)", L"D:P(A;;FA;;;SY)(A;;GA;;;BU)"},
    {"null DACL counts as absent", L"D:NO_ACCESS_CONTROL", L"D:(A;;GA;;;BU)"},
    {"no DACL", L"O:SY", L"D:(A;;GA;;;BU)"},
    {"empty DACL", L"D:", L"D:(A;;GA;;;BU)"},
};

TEST(Access, DaclRebuildOverSddl) {
  SID_IDENTIFIER_AUTHORITY nt_authority = SECURITY_NT_AUTHORITY;
  PSID users = nullptr;
  // Two sub-authorities, the built-in domain and then the users alias, give the group written BU
  // in the case strings.
  ASSERT_TRUE(AllocateAndInitializeSid(&nt_authority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                       DOMAIN_ALIAS_RID_USERS, 0, 0, 0, 0, 0, 0, &users));
  for (const DaclCase& c : kDaclCases) {
    SCOPED_TRACE(c.what);
    zerk::LocalMem before;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        c.before, SDDL_REVISION_1, reinterpret_cast<PSECURITY_DESCRIPTOR*>(before.Receive()),
        nullptr));
    RebuiltDescriptor rebuilt;
    ASSERT_EQ(0u, RebuildDaclWithAllow(before.Get(), users, GENERIC_ALL, &rebuilt));
    wchar_t* text = nullptr;
    // Only DACL information is asked for, so an owner such as O:SY in the input never shows in the
    // result.
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
        &rebuilt.descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr));
    zerk::LocalMem text_owner(text);
    EXPECT_STREQ(c.after, text);
  }
  FreeSid(users);
}

// Wine keeps no DACL on files, so on a file only the sequence can be checked.
TEST(Access, GrantOnAFileSucceeds) {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  std::string path = std::string(temp) + "zerk-grant-" + std::to_string(GetCurrentProcessId());
  zerk::FileHandle(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  EXPECT_EQ(0u, GrantUsersFullAccess(path.c_str()));
  // A path that does not exist must give a nonzero result rather than 0.
  EXPECT_NE(0u, GrantUsersFullAccess((path + "-missing").c_str()));
  DeleteFileA(path.c_str());
  EXPECT_TRUE(EnableAllPrivileges());
}

}  // namespace

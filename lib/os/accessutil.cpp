// The users group's grant and the privileges of the disk programs.
#include "lib/os/accessutil.h"

#include "lib/os/handles.h"
#include "lib/os/osentries.h"
#include "lib/os/osinfo.h"

#include <cstdlib>

namespace {

// A failed call that recorded no error still returns nonzero, (DWORD)-1, so callers never take a
// failure for ERROR_SUCCESS.
DWORD LastErrorOrUnknown() {
  DWORD error = ::GetLastError();
  return error != ERROR_SUCCESS ? error : static_cast<DWORD>(-1);
}

// The SID of an allow or deny entry; other entry kinds keep theirs elsewhere and never match.
PSID AceSid(ACE_HEADER* header) {
  if (header->AceType == ACCESS_ALLOWED_ACE_TYPE)
    return &reinterpret_cast<ACCESS_ALLOWED_ACE*>(header)->SidStart;
  if (header->AceType == ACCESS_DENIED_ACE_TYPE)
    return &reinterpret_cast<ACCESS_DENIED_ACE*>(header)->SidStart;
  return nullptr;
}

// The names that EnableAllPrivileges enables one by one; a name the system does not know is
// skipped there.
const char* const kPrivileges[] = {
    "SeShutdownPrivilege",          "SeBackupPrivilege",
    "SeRestorePrivilege",           "SeSystemtimePrivilege",
    "SeAssignPrimaryTokenPrivilege", "SeAuditPrivilege",
    "SeChangeNotifyPrivilege",      "SeCreatePagefilePrivilege",
    "SeCreatePermanentPrivilege",   "SeCreateTokenPrivilege",
    "SeDebugPrivilege",             "SeEnableDelegationPrivilege",
    "SeImpersonatePrivilege",       "SeIncreaseBasePriorityPrivilege",
    "SeIncreaseQuotaPrivilege",     "SeLoadDriverPrivilege",
    "SeLockMemoryPrivilege",        "SeMachineAccountPrivilege",
    "SeManageVolumePrivilege",      "SeProfileSingleProcessPrivilege",
    "SeRemoteShutdownPrivilege",    "SeSecurityPrivilege",
    "SeSyncAgentPrivilege",         "SeSystemEnvironmentPrivilege",
    "SeSystemProfilePrivilege",     "SeTakeOwnershipPrivilege",
    "SeTcbPrivilege",               "SeUndockPrivilege",
    "SeUnsolicitedInputPrivilege",
};

}  // namespace

// out->descriptor points into out->acl, so out->acl must stay alive and unchanged for as long as
// the descriptor is used.
DWORD RebuildDaclWithAllow(PSECURITY_DESCRIPTOR old_descriptor, PSID sid, DWORD mask,
                           RebuiltDescriptor* out) {
  if (!::InitializeSecurityDescriptor(&out->descriptor, SECURITY_DESCRIPTOR_REVISION))
    return LastErrorOrUnknown();
  BOOL present = FALSE, defaulted = FALSE;
  PACL old_acl = nullptr;
  if (!::GetSecurityDescriptorDacl(old_descriptor, &present, &old_acl, &defaulted))
    return LastErrorOrUnknown();
  // With no DACL present, the old list is treated as empty, and the new list holds only the allow
  // entry.
  if (!present)
    old_acl = nullptr;

  ACL_SIZE_INFORMATION old_size = {};
  // When there is no old list, only the ACL header is counted, so the size comes to the header
  // plus the one new entry.
  old_size.AclBytesInUse = sizeof(ACL);
  if (old_acl && !::GetAclInformation(old_acl, &old_size, sizeof(old_size), AclSizeInformation))
    return LastErrorOrUnknown();
  // The new entry's SID overlays the SidStart field, so one DWORD is dropped and the SID length is
  // added. For the users group's SID (16 bytes): 12 - 4 + 16 = 24 bytes, or 32 with an empty old
  // list. Old entries skipped below still count, which leaves unused room at the end.
  DWORD size = old_size.AclBytesInUse + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) +
               ::GetLengthSid(sid);
  out->acl.assign(size, 0);
  PACL acl = reinterpret_cast<PACL>(out->acl.data());
  if (!::InitializeAcl(acl, size, ACL_REVISION))
    return LastErrorOrUnknown();

  DWORD count = old_acl ? old_acl->AceCount : 0;
  DWORD index = 0;
  // Explicit entries come before inherited ones in a list, so copying up to the first inherited
  // entry puts the new allow entry after every explicit entry and before every inherited one.
  for (; index < count; ++index) {
    void* ace = nullptr;
    if (!::GetAce(old_acl, index, &ace))
      return LastErrorOrUnknown();
    ACE_HEADER* header = static_cast<ACE_HEADER*>(ace);
    // The break leaves index on the first inherited entry, where the second loop resumes.
    if (header->AceFlags & INHERITED_ACE)
      break;
    PSID ace_sid = AceSid(header);
    // Old explicit allow or deny entries for the same SID are dropped, so the new mask replaces
    // them instead of adding to them; inherited entries for the SID are still copied.
    if (ace_sid && ::EqualSid(ace_sid, sid))
      continue;
    // MAXDWORD appends each entry to the end, which keeps the old relative order.
    if (!::AddAce(acl, ACL_REVISION, MAXDWORD, ace, header->AceSize))
      return LastErrorOrUnknown();
  }
  // The entry is added with no inheritance flags, so it applies to the object itself only.
  if (!::AddAccessAllowedAce(acl, ACL_REVISION, mask, sid))
    return LastErrorOrUnknown();
  // The inherited tail is copied unfiltered, exactly as it stood.
  for (; index < count; ++index) {
    void* ace = nullptr;
    if (!::GetAce(old_acl, index, &ace))
      return LastErrorOrUnknown();
    if (!::AddAce(acl, ACL_REVISION, MAXDWORD, ace, static_cast<ACE_HEADER*>(ace)->AceSize))
      return LastErrorOrUnknown();
  }
  if (!::SetSecurityDescriptorDacl(&out->descriptor, TRUE, acl, FALSE))
    return LastErrorOrUnknown();

  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!::GetSecurityDescriptorControl(old_descriptor, &control, &revision))
    return LastErrorOrUnknown();
  SECURITY_DESCRIPTOR_CONTROL carried = 0;
  // An auto-inherited list keeps that bit together with the request bit; failing that, a protected
  // list keeps its protection. At most one of the two is carried.
  if (control & SE_DACL_AUTO_INHERITED)
    carried = SE_DACL_AUTO_INHERIT_REQ | SE_DACL_AUTO_INHERITED;
  else if (control & SE_DACL_PROTECTED)
    carried = SE_DACL_PROTECTED;
  // NT 4 has neither the bits nor the function; there is then nothing to carry.
  if (carried && OsLoadAdvapiEntries() && OsEntries().SetSecurityDescriptorControl &&
      !OsEntries().SetSecurityDescriptorControl(&out->descriptor, carried, carried))
    return LastErrorOrUnknown();
  return ERROR_SUCCESS;
}

DWORD AddSidAccess(const char* path, PSID sid, DWORD mask) {
  // Windows 9x files carry no DACL, so there the call succeeds without doing anything.
  if (!IsWindowsNt())
    return ERROR_SUCCESS;
  DWORD needed = 0;
  ::SetLastError(ERROR_SUCCESS);
  // The first call only learns the size. Its failure with ERROR_INSUFFICIENT_BUFFER is the
  // expected case, and the cleared last error makes a zero size with no error give -1.
  if (!::GetFileSecurityA(path, DACL_SECURITY_INFORMATION, nullptr, 0, &needed) &&
      ::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return LastErrorOrUnknown();
  if (needed == 0)
    return LastErrorOrUnknown();
  std::vector<BYTE> old_descriptor(needed);
  if (!::GetFileSecurityA(path, DACL_SECURITY_INFORMATION, old_descriptor.data(), needed, &needed))
    return LastErrorOrUnknown();
  RebuiltDescriptor rebuilt;
  DWORD error = RebuildDaclWithAllow(old_descriptor.data(), sid, mask, &rebuilt);
  if (error != ERROR_SUCCESS)
    return error;
  // Only the DACL is written; the owner, group and audit list of the file stay as they were.
  if (!::SetFileSecurityA(path, DACL_SECURITY_INFORMATION, &rebuilt.descriptor))
    return LastErrorOrUnknown();
  return ERROR_SUCCESS;
}

DWORD AddAccountAccess(const char* path, const char* account, DWORD mask) {
  if (!IsWindowsNt())
    return ERROR_SUCCESS;
  DWORD sid_size = 0, domain_size = 0;
  SID_NAME_USE use;
  ::SetLastError(ERROR_SUCCESS);
  ::LookupAccountNameA(nullptr, account, nullptr, &sid_size, nullptr, &domain_size, &use);
  if (sid_size == 0)
    return LastErrorOrUnknown();
  std::vector<BYTE> sid(sid_size);
  // One extra character of room past the reported domain length.
  std::vector<char> domain(domain_size + 1);
  if (!::LookupAccountNameA(nullptr, account, sid.data(), &sid_size, domain.data(), &domain_size,
                            &use))
    return LastErrorOrUnknown();
  return AddSidAccess(path, sid.data(), mask);
}

DWORD GrantUsersFullAccess(const char* path) {
  if (!IsWindowsNt())
    return ERROR_SUCCESS;
  // By SID, not by name: the group is "Benutzer" on a German system.
  SID_IDENTIFIER_AUTHORITY nt_authority = SECURITY_NT_AUTHORITY;
  PSID users = nullptr;
  // Two subauthorities, the built-in domain and the users alias, make S-1-5-32-545. The SID is
  // freed below whatever AddSidAccess returns.
  if (!::AllocateAndInitializeSid(&nt_authority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                  DOMAIN_ALIAS_RID_USERS, 0, 0, 0, 0, 0, 0, &users))
    return LastErrorOrUnknown();
  DWORD error = AddSidAccess(path, users, GENERIC_ALL);
  ::FreeSid(users);
  return error;
}

bool EnableAllPrivileges() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
    return false;
  // The token stays open for the life of the process, as the privileges do.
  for (const char* name : kPrivileges) {
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // A privilege name unknown to this system is skipped.
    if (!::LookupPrivilegeValueA(nullptr, name, &privileges.Privileges[0].Luid))
      continue;
    ::AdjustTokenPrivileges(token, FALSE, &privileges, sizeof(privileges), nullptr, nullptr);
  }
  // The adjustment results are not checked: a privilege the token lacks stays absent, so the
  // answer depends only on opening the token.
  return true;
}

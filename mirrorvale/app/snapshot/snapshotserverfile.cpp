#include "mirrorvale/app/snapshot/snapshotserverfile.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "lib/os/fileutil.h"
#include "lib/os/osinfo.h"
#include "lib/os/resutil.h"

namespace {

const int kServerResourceX86 = 22005;
const int kServerResourceX64 = 22006;
const int kLockedRetries = 10;
const DWORD kLockedRetryMs = 200;

// SYSTEM and Administrators full control, Users read and execute, inherited by what the folder
// holds, nothing inherited from above: the data folder itself is open to every user.
class ServerFolderSecurity {
public:
  DWORD Build() {
    BYTE system[SECURITY_MAX_SID_SIZE], admins[SECURITY_MAX_SID_SIZE], users[SECURITY_MAX_SID_SIZE];
    DWORD n1 = sizeof system, n2 = sizeof admins, n3 = sizeof users;
    if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &n1) ||
        !CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &n2) ||
        !CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users, &n3))
      return GetLastError();
    struct Entry {
      PSID sid;
      DWORD mask;
    } entries[] = {{system, FILE_ALL_ACCESS}, {admins, FILE_ALL_ACCESS},
                   {users, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE}};
    DWORD size = sizeof(ACL);
    for (const Entry& e : entries)
      size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(e.sid);
    acl_.assign(size, 0);
    PACL acl = reinterpret_cast<PACL>(acl_.data());
    if (!InitializeAcl(acl, size, ACL_REVISION))
      return GetLastError();
    for (const Entry& e : entries)
      if (!AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, e.mask, e.sid))
        return GetLastError();
    if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
      return GetLastError();
    return 0;
  }
  PACL Acl() { return reinterpret_cast<PACL>(acl_.data()); }
  SECURITY_DESCRIPTOR* Descriptor() { return &descriptor_; }

private:
  std::vector<BYTE> acl_;
  SECURITY_DESCRIPTOR descriptor_ = {};
};

DWORD PrepareServerFolder(const std::string& folder) {
  ServerFolderSecurity security;
  DWORD error = security.Build();
  if (error)
    return error;
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, security.Descriptor(), FALSE};
  if (CreateDirectoryA(folder.c_str(), &attributes))
    return 0;
  error = GetLastError();
  if (error != ERROR_ALREADY_EXISTS)
    return error;
  // A folder left from before gets the list again, whatever was done to it meanwhile.
  return SetNamedSecurityInfoA(const_cast<char*>(folder.c_str()), SE_FILE_OBJECT,
                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                               nullptr, security.Acl(), nullptr);
}

}  // namespace

std::string SnapshotServerFolderSddl() {
  ServerFolderSecurity security;
  char* text = nullptr;
  if (security.Build() != 0 ||
      !ConvertSecurityDescriptorToStringSecurityDescriptorA(security.Descriptor(), SDDL_REVISION_1,
                                                            DACL_SECURITY_INFORMATION, &text, nullptr))
    return std::string();
  std::string sddl = text;
  LocalFree(text);
  return sddl;
}

std::string SnapshotServerFolderFor(const std::string& dataFolder) { return dataFolder + "\\Shadowkeep"; }

std::string SnapshotServerPathFor(const std::string& dataFolder) {
  return SnapshotServerFolderFor(dataFolder) + "\\Shadowkeep.exe";
}

bool IsFileLockedError(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

DWORD WriteSnapshotServerFile(const std::string& dataFolder) {
  if (dataFolder.empty())
    return ERROR_PATH_NOT_FOUND;
  DWORD error = EnsureFolderA(dataFolder.c_str());
  if (error)
    return error;
  error = PrepareServerFolder(SnapshotServerFolderFor(dataFolder));
  if (error)
    return error;
  const int id = Is64BitOs() ? kServerResourceX64 : kServerResourceX86;
  const std::string path = SnapshotServerPathFor(dataFolder);
  for (int attempt = 0;; attempt++) {
    // Written with no grant of its own: the file takes the folder's list.
    error = ExtractBinresToFile(nullptr, path.c_str(), id);
    if (!IsFileLockedError(error) || attempt + 1 >= kLockedRetries)
      return error;
    Sleep(kLockedRetryMs);
  }
}

DWORD DeleteSnapshotServerFile(const std::string& dataFolder) {
  if (dataFolder.empty())
    return 0;
  DWORD error = DeleteFileForceA(SnapshotServerPathFor(dataFolder).c_str());
  RemoveDirectoryA(SnapshotServerFolderFor(dataFolder).c_str());
  return error;
}

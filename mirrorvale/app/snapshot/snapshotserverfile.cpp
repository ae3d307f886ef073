#include "mirrorvale/app/snapshot/snapshotserverfile.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <set>
#include <vector>

#include "lib/os/fileutil.h"
#include "lib/os/osinfo.h"
#include "lib/os/resutil.h"

namespace {

const int kServerResourceX86 = 22005;
const int kServerResourceX64 = 22006;
const int kServerSlots = 8;
const char kServerFolderName[] = "ZERK Shadowkeep";
// Fresh names tried when the folder of the fixed name is not ours.
int g_freshFolderTries = 4;

// Folders this process made. A system that keeps no owners on files (Wine without extended
// attributes) shows the process's user as their owner; Windows shows the Administrators we gave.
std::set<std::string> g_madeFolders;
// The fresh folder taken when the fixed one was passed over, tried again by the process's later
// calls; forgotten once a check turns it down.
std::string g_freshFolder;
// The folder that the last check in this run found ours, the fixed or a fresh one: the only one the
// clean-up empties. One passed over, or not looked at in this run (a start-up that ended before the
// check, a path refused before the folder was reached), or used earlier but not by the last check,
// may be someone else's by now.
std::string g_accepted;

// SYSTEM and Administrators full control, Users read and execute, inherited by what the folder
// holds, nothing inherited from above.
class ServerSecurity {
public:
  DWORD Build() {
    DWORD n1 = sizeof system_, n2 = sizeof admins_, n3 = sizeof users_;
    if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, system_, &n1) ||
        !CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins_, &n2) ||
        !CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users_, &n3))
      return GetLastError();
    struct Entry {
      PSID sid;
      DWORD mask;
    } entries[] = {{system_, FILE_ALL_ACCESS}, {admins_, FILE_ALL_ACCESS},
                   {users_, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE}};
    DWORD size = sizeof(ACL);
    for (const Entry& e : entries)
      size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(e.sid);
    acl_.assign(size, 0);
    PACL acl = Acl();
    if (!InitializeAcl(acl, size, ACL_REVISION))
      return GetLastError();
    for (const Entry& e : entries)
      if (!AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, e.mask, e.sid))
        return GetLastError();
    // The folder is the Administrators' from its making: the account that made it, which the
    // same user's unelevated programs carry too, gets no owner's rights over it.
    if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorOwner(&descriptor_, admins_, FALSE) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
      return GetLastError();
    return 0;
  }
  PACL Acl() { return reinterpret_cast<PACL>(acl_.data()); }
  SECURITY_DESCRIPTOR* Descriptor() { return &descriptor_; }
  PSID System() { return system_; }
  PSID Admins() { return admins_; }

private:
  BYTE system_[SECURITY_MAX_SID_SIZE] = {};
  BYTE admins_[SECURITY_MAX_SID_SIZE] = {};
  BYTE users_[SECURITY_MAX_SID_SIZE] = {};
  std::vector<BYTE> acl_;
  SECURITY_DESCRIPTOR descriptor_ = {};
};

bool IsProcessUser(PSID sid) {
  zerk::KernelHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive()))
    return false;
  BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  return GetTokenInformation(token.Get(), TokenUser, buffer, sizeof buffer, &size) &&
         EqualSid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, sid);
}

// The folder's owner must be one no unelevated program can be; a folder this process made itself
// also passes where the system shows no owner but the process's user.
DWORD CheckOwner(HANDLE folder, const std::string& path) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                nullptr, &descriptor);
  if (error)
    return error;
  zerk::LocalMem held(descriptor);  // owner points into it
  if (IsTrustedServerFolderOwner(owner))
    return 0;
  return g_madeFolders.count(path) && owner && IsProcessUser(owner) ? 0 : ERROR_INVALID_OWNER;
}

// No folder on the way may be a reparse point: a junction would move the whole path elsewhere.
DWORD CheckNoReparsePoints(const std::string& path) {
  // From the first folder below the drive root (or the share) down to the path itself.
  size_t at = path.find('\\', path.compare(0, 2, "\\\\") == 0 ? path.find('\\', path.find('\\', 2) + 1) + 1 : 0);
  while (at != std::string::npos) {
    size_t next = path.find('\\', at + 1);
    const std::string part = path.substr(0, next);
    if (part.size() > at + 1) {
      DWORD attributes = GetFileAttributesA(part.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return ERROR_CANT_RESOLVE_FILENAME;
    }
    at = next;
  }
  return 0;
}

HANDLE OpenFolderItself(const std::string& folder, DWORD access) {
  // No delete sharing: nobody renames or removes the folder while we hold it.
  return CreateFileA(folder.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool SameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x, y;
  return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

// A slot's old file is removed first; one that a running Shadowkeep holds cannot be, and the slot
// is left to it.
DWORD WriteSlot(const std::string& path, const void* data, DWORD size, ServerSecurity* security,
                zerk::FileHandle* held) {
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!DeleteFileA(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
    return GetLastError();
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, security->Descriptor(), FALSE};
  zerk::FileHandle writer(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, &attributes,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!writer)
    return GetLastError();
  DWORD written = 0;
  if (!WriteFile(writer.Get(), data, size, &written, nullptr) || written != size) {
    DWORD error = written != size && GetLastError() == 0 ? ERROR_WRITE_FAULT : GetLastError();
    writer.Close();
    DeleteFileA(path.c_str());
    return error ? error : ERROR_WRITE_FAULT;
  }
  // The loader opens a program without write sharing, so the writer cannot stay open; the next
  // handle takes over against writing and deletion. Between the two only the folder's list (no
  // write for anyone but SYSTEM and Administrators) guards it, and it must still be the same file.
  zerk::FileHandle reader(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!reader)
    return GetLastError();
  writer.Close();
  zerk::FileHandle hold(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!hold)
    return GetLastError();
  if (!SameFile(reader.Get(), hold.Get()))
    return ERROR_FILE_INVALID;
  *held = std::move(hold);
  return 0;
}

}  // namespace

std::string SnapshotServerFolderSddl() {
  ServerSecurity security;
  char* text = nullptr;
  if (security.Build() != 0 ||
      !ConvertSecurityDescriptorToStringSecurityDescriptorA(security.Descriptor(), SDDL_REVISION_1,
                                                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                                            &text, nullptr))
    return std::string();
  zerk::LocalMem held(text);
  return text;
}

std::string SnapshotServerFolderFor(const std::string& commonDataFolder) {
  return commonDataFolder + "\\" + kServerFolderName;
}

std::string SnapshotServerPathFor(const std::string& commonDataFolder, int slot) {
  return SnapshotServerFileIn(SnapshotServerFolderFor(commonDataFolder), slot);
}

bool IsTrustedServerFolderOwner(PSID owner) {
  BYTE system[SECURITY_MAX_SID_SIZE], admins[SECURITY_MAX_SID_SIZE];
  DWORD n1 = sizeof system, n2 = sizeof admins;
  if (!owner || !IsValidSid(owner) || !CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &n1) ||
      !CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &n2))
    return false;
  return EqualSid(owner, system) || EqualSid(owner, admins);
}

bool IsServerFileName(const char* name) {
  if (lstrcmpiA(name, "Shadowkeep.exe") == 0)
    return true;
  for (int slot = 1; slot < kServerSlots; slot++) {
    char slotName[32];
    snprintf(slotName, sizeof slotName, "Shadowkeep-%d.exe", slot);
    if (lstrcmpiA(name, slotName) == 0)
      return true;
  }
  return false;
}

DWORD FindStrayServerEntry(const std::string& folder, std::string* stray) {
  WIN32_FIND_DATAA found;
  zerk::FindHandle find(FindFirstFileA((folder + "\\*").c_str(), &found));
  if (!find)
    return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : GetLastError();
  do {
    if (strcmp(found.cFileName, ".") == 0 || strcmp(found.cFileName, "..") == 0)
      continue;
    const bool plainFile = !(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    if (!plainFile || !IsServerFileName(found.cFileName)) {
      if (stray)
        *stray = found.cFileName;
      return ERROR_DIR_NOT_EMPTY;
    }
  } while (FindNextFileA(find.Get(), &found));
  return GetLastError() == ERROR_NO_MORE_FILES ? 0 : GetLastError();
}

namespace {

// Opens (or makes) one folder and holds it; an error when it is not ours to use.
DWORD OpenServerFolder(const std::string& folder, ServerSecurity* security, zerk::FileHandle* held) {
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, security->Descriptor(), FALSE};
  if (CreateDirectoryA(folder.c_str(), &attributes))
    g_madeFolders.insert(folder);
  else if (GetLastError() != ERROR_ALREADY_EXISTS)
    return GetLastError();
  zerk::FileHandle handle(OpenFolderItself(folder, READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES));
  if (!handle)
    return GetLastError();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle.Get(), &info))
    return GetLastError();
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return ERROR_CANT_RESOLVE_FILENAME;
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return ERROR_DIRECTORY;
  DWORD error = CheckOwner(handle.Get(), folder);
  if (error)
    return error;
  // Through the handle, so the list lands on this very folder; a folder left from before gets it
  // again, whatever was done to it meanwhile.
  error = SetSecurityInfo(handle.Get(), SE_FILE_OBJECT,
                          DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                          security->Acl(), nullptr);
  if (error)
    return error;
  // Looked at once nobody but SYSTEM and Administrators can add to it: whatever else lies there
  // (a library beside the program, which the loader would take) was put there by someone else.
  error = FindStrayServerEntry(folder, nullptr);
  if (error)
    return error;
  *held = std::move(handle);
  return 0;
}

// A name nobody can have taken before us: the fixed one with eight random hex digits.
std::string FreshFolderFor(const std::string& commonDataFolder) {
  typedef BOOLEAN(WINAPI * GenRandomFn)(void*, ULONG);
  DWORD value = 0;
  HMODULE advapi = GetModuleHandleA("advapi32.dll");
  GenRandomFn generate =
      advapi ? reinterpret_cast<GenRandomFn>(reinterpret_cast<void (*)()>(GetProcAddress(advapi, "SystemFunction036")))
             : nullptr;
  if (!generate || !generate(&value, sizeof value)) {
    LARGE_INTEGER counter = {};
    QueryPerformanceCounter(&counter);
    value = GetTickCount() ^ (GetCurrentProcessId() << 16) ^ counter.LowPart ^ DWORD(counter.HighPart);
  }
  char suffix[16];
  snprintf(suffix, sizeof suffix, "-%08lx", static_cast<unsigned long>(value));
  return SnapshotServerFolderFor(commonDataFolder) + suffix;
}

}  // namespace

DWORD OpenSnapshotServerFolder(const std::string& commonDataFolder, zerk::FileHandle* held, std::string* used) {
  g_accepted.clear();
  if (commonDataFolder.empty())
    return ERROR_PATH_NOT_FOUND;
  ServerSecurity security;
  DWORD error = security.Build();
  if (error)
    return error;
  // The common application-data folder is the system's; a test's stand-in for it may be new.
  error = EnsureFolderA(commonDataFolder.c_str());
  if (error)
    return error;
  error = CheckNoReparsePoints(commonDataFolder);
  if (error)
    return error;
  // The fixed name first; one that is not ours is left as it is and a fresh one taken instead.
  std::vector<std::string> candidates = {SnapshotServerFolderFor(commonDataFolder)};
  const std::string prefix = candidates[0] + "-";
  if (!g_freshFolder.empty() && g_freshFolder.compare(0, prefix.size(), prefix) == 0)
    candidates.push_back(g_freshFolder);
  const DWORD refused = OpenServerFolder(candidates[0], &security, held);
  if (refused == 0) {
    g_accepted = candidates[0];
    *used = candidates[0];
    return 0;
  }
  for (size_t i = 1; i < candidates.size() + g_freshFolderTries; i++) {
    const std::string folder = i < candidates.size() ? candidates[i] : FreshFolderFor(commonDataFolder);
    if (OpenServerFolder(folder, &security, held) == 0) {
      g_freshFolder = folder;
      g_accepted = folder;
      *used = folder;
      return 0;
    }
    if (folder == g_freshFolder)
      g_freshFolder.clear();
  }
  return refused;
}

std::string SnapshotServerFileIn(const std::string& folder, int slot) {
  if (slot <= 0)
    return folder + "\\Shadowkeep.exe";
  char name[32];
  snprintf(name, sizeof name, "\\Shadowkeep-%d.exe", slot);
  return folder + name;
}

DWORD WriteSnapshotServerBytes(const std::string& commonDataFolder, const void* data, DWORD size,
                               SnapshotServerFile* out) {
  out->Release();
  zerk::FileHandle folder;
  std::string folderPath;
  DWORD error = OpenSnapshotServerFolder(commonDataFolder, &folder, &folderPath);
  if (error)
    return error;
  ServerSecurity security;
  error = security.Build();
  if (error)
    return error;
  for (int slot = 0; slot < kServerSlots; slot++) {
    const std::string path = SnapshotServerFileIn(folderPath, slot);
    error = WriteSlot(path, data, size, &security, &out->file);
    if (error == 0) {
      out->folder = std::move(folder);
      out->path = path;
      return 0;
    }
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED && error != ERROR_LOCK_VIOLATION &&
        error != ERROR_FILE_EXISTS)
      return error;
  }
  return error;
}

DWORD WriteSnapshotServerFile(const std::string& commonDataFolder, SnapshotServerFile* out) {
  DWORD size = 0;
  const void* data = GetBinresData(Is64BitOs() ? kServerResourceX64 : kServerResourceX86, &size);
  if (!data) {
    out->Release();
    return ERROR_RESOURCE_DATA_NOT_FOUND;
  }
  return WriteSnapshotServerBytes(commonDataFolder, data, size, out);
}

namespace {

DWORD DeleteServerFolder(const std::string& folder) {
  // Nor through one on the way to it, put there since the folder was checked.
  if (const DWORD error = CheckNoReparsePoints(folder))
    return error;
  {
    // Only our own folder's files: never through a reparse point put at its name.
    zerk::FileHandle handle(OpenFolderItself(folder, FILE_READ_ATTRIBUTES));
    BY_HANDLE_FILE_INFORMATION info;
    if (!handle || !GetFileInformationByHandle(handle.Get(), &info))
      return 0;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      return ERROR_CANT_RESOLVE_FILENAME;
  }
  DWORD first = 0;
  for (int slot = 0; slot < kServerSlots; slot++) {
    const std::string path = SnapshotServerFileIn(folder, slot);
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!DeleteFileA(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND && first == 0 && slot == 0)
      first = GetLastError();
  }
  if (RemoveDirectoryA(folder.c_str()))
    g_madeFolders.erase(folder);
  return first;
}

}  // namespace

void SetFreshServerFolderTries(int tries) { g_freshFolderTries = tries < 0 ? 0 : tries; }

DWORD DeleteSnapshotServerFile(const std::string& commonDataFolder) {
  if (commonDataFolder.empty())
    return 0;
  const std::string fixed = SnapshotServerFolderFor(commonDataFolder);
  const std::string folder = g_accepted;
  // Also when no folder could be had, or none was looked at: nothing is ours to empty.
  if (folder != fixed && folder.compare(0, fixed.size() + 1, fixed + "-") != 0)
    return 0;
  g_accepted.clear();
  if (folder == g_freshFolder)
    g_freshFolder.clear();
  return DeleteServerFolder(folder);
}

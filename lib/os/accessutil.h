// Access rights: opening files and folders to the local users group, and enabling the process's
// privileges at start-up.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

// Full access for the built-in users group (S-1-5-32-545, whatever the group is called in the
// system's language). 0 on Windows 9x.
DWORD GrantUsersFullAccess(const char* path);
// The account looked up by name on the local system. Win32 error, or -1 when none was recorded.
DWORD AddAccountAccess(const char* path, const char* account, DWORD mask);
DWORD AddSidAccess(const char* path, PSID sid, DWORD mask);

// A DACL rebuilt to hold exactly one explicit allow entry for a SID, in a new absolute
// descriptor that owns its list.
struct RebuiltDescriptor {
  SECURITY_DESCRIPTOR descriptor;
  std::vector<BYTE> acl;
};
// Keeps the old explicit entries of other SIDs in front, then the new allow entry, then every
// entry from the first inherited one on; carries the DACL's inheritance control bits over.
// A DACL present but null counts as absent.
DWORD RebuildDaclWithAllow(PSECURITY_DESCRIPTOR old_descriptor, PSID sid, DWORD mask,
                           RebuiltDescriptor* out);

// False only when the process token cannot be opened.
bool EnableAllPrivileges();

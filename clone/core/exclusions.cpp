/*
 * Decides which folder entries a clone leaves out, from a set of global switches and a few fixed
 * names. IsExcludedEntry picks the folder or file test by attributes; both test the switch for
 * everything first, strip a drive letter, and treat the root folder apart from deeper ones.
 * IsPathInList checks an exclusion multi-string for an exact path.
 */
#include "clone/core/exclusions.h"

#include <cwchar>

#include "lib/base/multistring.h"
#include "lib/base/textutil.h"

// Globals without initializers start false until ResetExclusionDefaults sets them.
bool ExcludeAllFiles;
bool ExcludeAllFolders;
bool ExcludePageFile;
bool ExcludeHibernationFile;
bool ExcludeRecycleBins;
bool ExcludeSystemVolumeInformation;
bool ExcludeShadowCopyStore;
bool ExcludeLocalTemp;

namespace {

const wchar_t* DropDriveLetter(const wchar_t* path)
{
  // "C:\Users" becomes "\Users", keeping the backslash; a path without a drive letter is returned
  // as is. path[2] is read only once path[1] is the colon.
  if (path[0] != 0 && path[1] == L':' && path[2] == L'\\')
    return path + 2;
  return path;
}

bool IsRootFolderPath(const wchar_t* path)
{
  // Accepts the three root forms "\", "C:" and "C:\".
  const size_t n = wcslen(path);
  return (n == 1 && path[0] == L'\\') || (n == 2 && path[1] == L':') ||
         (n == 3 && path[1] == L':' && path[2] == L'\\');
}

} // namespace

void ResetExclusionDefaults()
{
  // The two catch-all switches and the System Volume Information folder are off by default; the
  // other switches are on.
  ExcludeAllFiles = false;
  ExcludeAllFolders = false;
  ExcludePageFile = true;
  ExcludeHibernationFile = true;
  ExcludeRecycleBins = true;
  ExcludeSystemVolumeInformation = false;
  ExcludeShadowCopyStore = true;
  ExcludeLocalTemp = true;
}

bool IsDirectoryAttribute(uint32_t attributes)
{
  return (attributes & 0x10) != 0 && (attributes & 0x400) == 0;
}

bool IsExcludedFile(const wchar_t* folderPath, const wchar_t* name)
{
  // At the root only the two system files named below can match; below it, only files in \SYSTEM
  // VOLUME INFORMATION whose names end with the fixed suffix.
  if (ExcludeAllFiles)
    return true;
  const wchar_t* path = DropDriveLetter(folderPath);
  if (IsRootFolderPath(path)) {
    return (ExcludePageFile && SameTextW(name, L"PAGEFILE.SYS")) ||
           (ExcludeHibernationFile && SameTextW(name, L"HIBERFIL.SYS"));
  }
  return ExcludeShadowCopyStore && SameTextW(path, L"\\SYSTEM VOLUME INFORMATION") &&
         EndsWithTextW(name, L"{3808876b-c176-4e48-b7ae-04046e6cc752}");
}

bool IsExcludedFolder(const wchar_t* folderPath, const wchar_t* name)
{
  if (ExcludeAllFolders)
    return true;
  const wchar_t* path = DropDriveLetter(folderPath);
  // "." and ".." are excluded whatever the switches, so a walk never re-enters the folder itself
  // or its parent.
  if (SameTextW(name, L".") || SameTextW(name, L".."))
    return true;
  if (IsRootFolderPath(path)) {
    static const wchar_t* const kRecycleBins[] = {L"RECYCLER", L"RECYCLED", L"$RECYCLE.BIN", L".Trashes",
                                                  L"._.Trashes"};
    if (ExcludeRecycleBins)
      for (const wchar_t* bin : kRecycleBins)
        if (SameTextW(name, bin))
          return true;
    return ExcludeSystemVolumeInformation && SameTextW(name, L"SYSTEM VOLUME INFORMATION");
  }
  // The Temp rule needs its switch; the two cache-folder rules below apply with no switch at all.
  if (ExcludeLocalTemp && EndsWithTextW(path, L"\\AppData\\Local") && SameTextW(name, L"Temp"))
    return true;
  if (EndsWithTextW(path, L"\\AppData\\Local\\Google\\Chrome\\User Data\\Default") && SameTextW(name, L"Cache"))
    return true;
  return EndsWithTextW(path, L"\\AppData\\Local\\Microsoft\\Windows") &&
         SameTextW(name, L"Temporary Internet Files");
}

bool IsExcludedEntry(const wchar_t* folderPath, const wchar_t* name, uint32_t attributes)
{
  return IsDirectoryAttribute(attributes) ? IsExcludedFolder(folderPath, name) : IsExcludedFile(folderPath, name);
}

bool IsPathInList(const wchar_t* list, const wchar_t* path)
{
  // MultiStringFindW gives a non-negative result only when an entry matches.
  return MultiStringFindW(list, path, nullptr) >= 0;
}

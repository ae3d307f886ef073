// The copy run: Prepare, Create folders, Create files, Check free space, Enter Bayrunner mode,
// Load file systems, Search files, Copy files, Update file systems, Leave Bayrunner mode.
#include "bayrunner/engine/copyengine.h"

#include <cstring>
#include <cwchar>
#include <new>
#include <string>

#include "bayrunner/engine/bayrunnermode.h"
#include "bayrunner/engine/copyreportutil.h"
#include "bayrunner/engine/copystatusutil.h"
#include "bayrunner/engine/datacopy.h"
#include "bayrunner/engine/fatlayout.h"
#include "bayrunner/engine/harrowindwinvendorfun.h"
#include "bayrunner/engine/ntfslayout.h"
#include "clone/core/filesystemkind.h"
#include "lib/devices/deviceregistry.h"
#include "lib/os/osentries.h"

namespace {

// Stack of folders that were not on disk when selected; CreateFolders walks it in reverse order of
// discovery, which works because each folder's parents are created along with it.
struct FolderNode {
  FolderNode* next;
  FileItem* folder;
};

CopyDrive* g_drives = nullptr;  // 26
CopyBay* g_bays = nullptr;      // 6
FolderNode* g_folders = nullptr;
// Counters behind RemainingRecords: records made by AddRecord, minus those finished by CopyFileW
// and those finished by the dock.
uint64_t g_folderCount = 0;
uint64_t g_created = 0, g_copiedByWindows = 0, g_copiedByDock = 0;
// Drive-root trees taken by FinishCopy for letters not already holding one; FreeOldTrees deletes
// them.
DriveRoot* g_oldRoots[26] = {};

bool DefaultPowerOff() { return ExitWindowsEx(EWX_POWEROFF | EWX_FORCEIFHUNG, 0) != 0; }
PowerOffHook g_powerOff = DefaultPowerOff;

// Rounds a byte count up to whole units, giving zero for zero bytes or a zero unit; e.g. 5000
// bytes in 4096-byte clusters gives 4999 / 4096 + 1 = 2.
uint64_t Ceil(uint64_t bytes, uint32_t unit) { return unit && bytes ? (bytes - 1) / unit + 1 : 0; }

bool IsFatKind(uint8_t k) { return k == FsFat12 || k == FsFat16 || k == FsFat32; }

// What a layout or copy routine's own containers throw when memory runs out is the allocation failure
// it stands for: the run goes on to leave Bayrunner mode and unlock the volumes, instead of ending
// the program with them locked.
template <typename Routine>
int Guarded(Routine routine) {
  try {
    return routine();
  } catch (const std::bad_alloc&) {
    return ERROR_NO_SYSTEM_RESOURCES;
  }
}

// A full path with the long-path prefix, so paths past MAX_PATH reach the file system.
bool ItemLongPath(const FileItem* item, std::wstring& out) {
  wchar_t path[kItemPathCapacity];
  uint32_t n = BuildFileItemPath(item, path, kItemPathCapacity);
  if (!n) return false;
  out.assign(L"\\\\?\\");
  out.append(path, n);
  return true;
}

// Fills the record for a letter index from its drive root on first use and opens its bay's disk
// once per bay. A drive whose bay is already set returns 0 at once.
int UseCopyDrive(int index) {
  CopyDrive& d = g_drives[index];
  if (d.bay >= 0) return 0;
  DriveRoot* root = DriveRootOf(wchar_t('A' + index));
  if (!root) return ERROR_FILE_NOT_FOUND;
  d.letter = uint8_t('A' + index);
  d.bay = root->info.bay;
  d.partitionOffset = root->info.partitionOffset;
  d.kind = root->info.kind;
  d.clusterBytes = root->info.clusterBytes;
  d.clustersHeld = d.clustersNeeded = 0;
  if (d.bay < 0 || d.bay >= kBayCount) return ERROR_FILE_NOT_FOUND;
  CopyBay& b = g_bays[d.bay];
  // deviceNumber -1 marks a bay whose disk has not been opened yet.
  if (b.deviceNumber == -1) {
    const BayEntry& e = BayTable()[d.bay];
    b.deviceNumber = e.deviceNumber;
    b.sectorBytes = e.sectorBytes;
    b.disk = OpenDeviceByName(BayDeviceName(d.bay));
    if (b.disk == INVALID_HANDLE_VALUE) return int(GetLastError());
  }
  return 0;
}

// Queues one copy of source's real data into target on the target drive's list for the source
// letter. It adds clusters the target already occupies to clustersHeld and the source's to
// clustersNeeded. Any drive setup error is returned as ERROR_NO_SYSTEM_RESOURCES.
int AddRecord(FileItem* target, FileItem* source) {
  source = const_cast<FileItem*>(RealSource(source));
  DriveRoot* sr = RootOfItem(source);
  DriveRoot* tr = RootOfItem(target);
  if (!sr || !tr) return ERROR_FILE_NOT_FOUND;
  // The dock copies only between bay 0 and one other bay; a link that leads elsewhere is refused
  // before any disk is opened.
  if (!IsDockCopyPair(sr->info.bay, tr->info.bay)) return ERROR_NOT_SUPPORTED;
  CopyRecord* r = new (std::nothrow) CopyRecord;
  if (!r) return ERROR_NO_SYSTEM_RESOURCES;
  // Drive indexes come from the roots' letters, so 'A' maps to 0 and 'Z' to 25.
  const int si = sr->name[0] - L'A', ti = tr->name[0] - L'A';
  if (UseCopyDrive(si) || UseCopyDrive(ti)) {
    delete r;
    return ERROR_NO_SYSTEM_RESOURCES;
  }
  CopyDrive& td = g_drives[ti];
  r->sourceItem = source;
  r->targetItem = target;
  r->targetExisted = target->exists;
  // New records go at the head, so each list holds its records newest first.
  r->next = td.lists[si];
  td.lists[si] = r;
  if (target->exists) td.clustersHeld += Ceil(target->size, td.clusterBytes);
  td.clustersNeeded += Ceil(source->size, td.clusterBytes);
  // The byte count is the source size rounded up to whole target clusters, e.g. 5000 bytes with
  // 4096-byte clusters gives 8192.
  r->bytesToCopy = Ceil(source->size, td.clusterBytes) * td.clusterBytes;
  ++g_created;
  return 0;
}

// Each file with a source link becomes a record. Each folder not on disk is queued before its
// children are walked. The first error stops the whole walk.
int WalkSelection(FileItem* folder) {
  for (FileItem* c = folder->firstChild; c; c = c->next) {
    int e = 0;
    if (!c->isFolder) {
      if (c->sourceLink) e = AddRecord(c, c->sourceLink);
    } else {
      if (!c->exists) {
        FolderNode* node = new (std::nothrow) FolderNode{g_folders, c};
        if (!node) return ERROR_NO_SYSTEM_RESOURCES;
        g_folders = node;
        ++g_folderCount;
      }
      e = WalkSelection(c);
    }
    if (e) return e;
  }
  return 0;
}

// Visits every record, target letter by source letter, and does nothing before Prepare has
// allocated the drive table.
template <typename Visit>
void ForRecords(Visit visit) {
  if (!g_drives) return;
  for (int d = 0; d < 26; ++d)
    for (int s = 0; s < 26; ++s)
      for (CopyRecord* r = g_drives[d].lists[s]; r; r = r->next) visit(g_drives[d], s, r);
}

// Starts from empty state, allocates the drive and bay tables and builds records from every drive
// root; on failure the error is recorded and all state is freed again.
bool Prepare() {
  FreeCopyState();
  g_created = g_copiedByWindows = g_copiedByDock = 0;
  SetCopyError(0);
  SetCopyStep(kStepPrepare, 0);
  g_bays = new (std::nothrow) CopyBay[kBayCount];
  g_drives = new (std::nothrow) CopyDrive[26];
  if (!g_bays || !g_drives) {
    SetCopyError(ERROR_NO_SYSTEM_RESOURCES);
    FreeCopyState();
    return false;
  }
  for (wchar_t l = L'A'; l <= L'Z'; ++l) {
    DriveRoot* root = DriveRootOf(l);
    if (!root) continue;
    int e = WalkSelection(root);
    if (e) {
      SetCopyError(e);
      FreeCopyState();
      return false;
    }
  }
  return true;
}

// Creates every missing level of a folder path (with the long-path prefix).
int CreateFolderLevels(const std::wstring& path) {
  // Skips the seven characters of prefix and drive root, so for \\?\D:\a\b it creates \\?\D:\a and
  // then \\?\D:\a\b; a level that already exists is not an error.
  size_t at = 4 + 3;  // after "\\?\X:\"
  for (;;) {
    size_t slash = path.find(L'\\', at);
    std::wstring level = path.substr(0, slash);
    if (!CreateDirectoryW(level.c_str(), nullptr)) {
      DWORD e = GetLastError();
      if (e != ERROR_ALREADY_EXISTS && e != ERROR_FILE_EXISTS) return int(e);
    }
    if (slash == std::wstring::npos) return 0;
    at = slash + 1;
  }
}

// Creates each queued folder with all its parents and marks it existing, stopping at the first
// failure, with a report row, or at a cancel; with no folders no step is shown.
bool CreateFolders() {
  if (!g_folders) return true;
  SetCopyStep(kStepCreateFolders, g_folderCount);
  for (FolderNode* n = g_folders; n; n = n->next) {
    if (PollCopyCancel()) {
      SetCopyError(ERROR_CANCELLED);
      return false;
    }
    std::wstring path;
    int e = ItemLongPath(n->folder, path) ? CreateFolderLevels(path) : ERROR_NO_SYSTEM_RESOURCES;
    if (e) {
      SetCopyError(e);
      AddFolderRow(n->folder, e);
      return false;
    }
    n->folder->exists = 1;
    CopyStepDone();
  }
  return true;
}

// Files up to kSmallFileLimit bytes are copied whole by CopyFileW and finished here. Larger
// targets not yet on disk are created empty, so that SearchFiles can locate them on the volume.
// Returns false on error and also when nothing is left to copy, ending the steps in that case.
bool CreateFiles() {
  const uint64_t n = RemainingRecords();
  if (n == 0) {
    EndCopySteps();
    return false;
  }
  SetCopyStep(kStepCreateFiles, n);
  for (int d = 0; d < 26; ++d) {
    if (CopyFailed()) return false;
    if (!g_drives[d].letter) continue;
    for (int s = 0; s < 26; ++s)
      for (CopyRecord* r = g_drives[d].lists[s]; r; r = r->next) {
        // Status 0 means finished; records start at ERROR_CANCELLED, so every new record is
        // pending.
        if (r->status == 0) continue;
        if (PollCopyCancel()) {
          SetCopyError(ERROR_CANCELLED);
          return false;
        }
        SetCurrentRecord(r);
        r->statusStep = kStepCreateFiles;
        std::wstring source, target;
        int e = 0;
        if (!ItemLongPath(r->sourceItem, source) || !ItemLongPath(r->targetItem, target)) e = ERROR_NO_SYSTEM_RESOURCES;
        else if (r->sourceItem->size <= kSmallFileLimit) {
          if (CopyFileW(source.c_str(), target.c_str(), FALSE)) {
            r->targetItem->exists = 1;
            r->targetItem->size = r->sourceItem->size;
            r->status = 0;
            ++g_copiedByWindows;
          } else {
            e = int(GetLastError());
          }
        } else if (!r->targetItem->exists) {
          HANDLE h = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_ARCHIVE, nullptr);
          if (h == INVALID_HANDLE_VALUE) e = int(GetLastError());
          else CloseHandle(h);
        }
        if (e) {
          SetCopyError(e);
          r->status = e;
          AddRecordRow(kStepCreateFiles, r, e);
          return false;
        }
        CopyStepDone();
      }
  }
  if (RemainingRecords()) return true;
  EndCopySteps();
  return false;
}

// A drive fails when the clusters needed beyond those it holds, times the cluster size, reach its
// free bytes; e.g. needing 10 and holding 4 clusters of 4096 bytes needs 24576 bytes. Every drive
// is checked and reported before the result is returned.
bool CheckFreeSpace() {
  SetCopyStep(kStepCheckFreeSpace, 0);
  bool failed = false;
  for (int d = 0; d < 26; ++d) {
    CopyDrive& drive = g_drives[d];
    if (!drive.letter) continue;
    wchar_t root[4] = {wchar_t(drive.letter), L':', L'\\', 0};
    ULARGE_INTEGER available, total, freeBytes;
    int e = 0;
    if (!OsGetDiskFreeSpaceExW(root, &available, &total, &freeBytes)) e = int(GetLastError());
    else if (drive.clustersHeld < drive.clustersNeeded &&
             (drive.clustersNeeded - drive.clustersHeld) * drive.clusterBytes >= freeBytes.QuadPart)
      e = ERROR_DISK_FULL;
    if (e) {
      AddDriveSpaceRow(&drive, e);
      failed = true;
    }
  }
  if (failed) SetCopyError(ERROR_DISK_FULL);
  return !failed;
}

// Releases each loaded state by kind: NTFS through ReleaseNtfs, every other kind through
// ReleaseFat.
void ReleaseFileSystems() {
  if (!g_drives) return;
  for (int d = 0; d < 26; ++d) {
    CopyDrive& drive = g_drives[d];
    if (!drive.state) continue;
    DriveRoot* root = DriveRootOf(wchar_t('A' + d));
    if (drive.kind == FsNtfs) ReleaseNtfs(&drive, root);
    else ReleaseFat(&drive, root);
  }
}

// Loads the file system of every drive in the run; only FAT kinds and NTFS load, any other kind
// gives ERROR_NOT_SUPPORTED. On failure or cancel, the states loaded so far are released and the
// volumes unlocked.
bool LoadFileSystems() {
  SetCopyStep(kStepLoadFileSystem, 26);
  for (int d = 0; d < 26; ++d) {
    if (PollCopyCancel()) {
      SetCopyError(ERROR_CANCELLED);
      break;
    }
    CopyDrive& drive = g_drives[d];
    if (drive.letter) {
      int e = IsFatKind(drive.kind) ? LoadDriveFat(&drive) : drive.kind == FsNtfs ? LoadNtfs(&drive) : ERROR_NOT_SUPPORTED;
      if (e) {
        SetCopyError(e);
        AddLoadRow(&drive, e);
        break;
      }
    }
    CopyStepDone();
  }
  if (!CopyFailed()) return true;
  ReleaseFileSystems();
  ExitBayrunnerMode();
  return false;
}

int ReadFolderOf(CopyDrive& d, FileItem* folder) {
  return d.kind == FsNtfs ? ReadNtfsFolder(&d, folder) : ReadFatFolder(&d, folder);
}

// Reads the folders from the drive root down to the item, then the item; *where is the item that failed.
int LocateItem(CopyDrive& d, FileItem* item, FileItem** where) {
  // At most 512 ancestors are collected; the walk includes the drive root and stops there, and the
  // loop below reads from the root downward.
  FileItem* chain[512];
  int depth = 0;
  for (FileItem* a = item->parent; a && depth < 512; a = a->isRoot ? nullptr : a->parent) chain[depth++] = a;
  for (int i = depth; i-- > 0;) {
    *where = chain[i];
    int e = ReadFolderOf(d, chain[i]);
    if (e) return e;
  }
  *where = item;
  return d.kind == FsNtfs ? ReadNtfsFile(&d, item) : ReadFatFile(&d, item);
}

// For each pending record, reads the source's folders and file through the source drive's state,
// then the target's through the target's. A failure adds a row naming the item that failed and
// sets the record's and the run's error, after which the mode is left.
bool SearchFiles() {
  SetCopyStep(kStepSearchFiles, RemainingRecords());
  for (int d = 0; d < 26 && !CopyFailed(); ++d) {
    CopyDrive& target = g_drives[d];
    if (!target.state) continue;
    for (int s = 0; s < 26; ++s)
      for (CopyRecord* r = target.lists[s]; r; r = r->next) {
        if (r->status == 0) continue;
        if (PollCopyCancel()) {
          SetCopyError(ERROR_CANCELLED);
          break;
        }
        SetCurrentRecord(r);
        FileItem* where = nullptr;
        // Source items are looked up on the drive of list letter s; target items on the drive that
        // owns the list.
        int e = Guarded([&] { return LocateItem(g_drives[s], r->sourceItem, &where); });
        if (!e) e = Guarded([&] { return LocateItem(target, r->targetItem, &where); });
        if (e) {
          AddSearchRow(where, e);
          SetCopyError(e);
          r->status = e;
          break;
        }
        CopyStepDone();
      }
  }
  if (!CopyFailed()) return true;
  ReleaseFileSystems();
  ExitBayrunnerMode();
  return false;
}

int CopyFatToFat(CopyDrive* s, CopyDrive* t, CopyRecord* r) { return CopyIntoFat(s, t, r, CopyFromFatSource); }

// NTFS sources of 4 GiB or more do not fit FAT's 32-bit size and give ERROR_DISK_FULL; compressed
// or encrypted sources, and those for which NtfsDataInRecord holds, are not supported.
int CopyNtfsToFat(CopyDrive* s, CopyDrive* t, CopyRecord* r) {
  if (r->sourceItem->size >> 32) return ERROR_DISK_FULL;
  if (r->sourceItem->attributes & (FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_ENCRYPTED)) return ERROR_NOT_SUPPORTED;
  if (NtfsDataInRecord(r->sourceItem)) return ERROR_NOT_SUPPORTED;
  return CopyIntoFat(s, t, r, CopyFromNtfsSource);
}

typedef int (*CopyRoutine)(CopyDrive*, CopyDrive*, CopyRecord*);

// FAT and NTFS may pair in any direction; any other kind on either side gives null, which
// CanCopyInto and CopyFiles treat as unsupported.
CopyRoutine ChooseCopyRoutine(uint8_t sourceKind, uint8_t targetKind) {
  if (IsFatKind(sourceKind)) return IsFatKind(targetKind) ? CopyFatToFat : targetKind == FsNtfs ? CopyIntoNtfs : nullptr;
  if (sourceKind == FsNtfs) return IsFatKind(targetKind) ? CopyNtfsToFat : targetKind == FsNtfs ? CopyNtfsToNtfs : nullptr;
  return nullptr;
}

void WriteBackFileSystems(bool report);

// A failed record is reported, stays pending and the run goes on. Only a cancel, polled or
// returned by the routine, or an unsupported pair stops it. When stopped, what was laid out so far
// is still written back, without report rows, before the states are released and the volumes
// unlocked.
bool CopyFiles() {
  SetCopyStep(kStepCopyFiles, RemainingRecords());
  for (int d = 0; d < 26 && !CopyFailed(); ++d) {
    CopyDrive& target = g_drives[d];
    if (!target.state) continue;
    for (int s = 0; s < 26 && !CopyFailed(); ++s) {
      if (!target.lists[s]) continue;
      CopyRoutine routine = ChooseCopyRoutine(g_drives[s].kind, target.kind);
      if (!routine) {
        SetCopyError(ERROR_NOT_SUPPORTED);
        break;
      }
      for (CopyRecord* r = target.lists[s]; r; r = r->next) {
        if (r->status == 0) continue;
        if (PollCopyCancel()) {
          SetCopyError(ERROR_CANCELLED);
          break;
        }
        SetCurrentRecord(r);
        r->statusStep = kStepCopyFiles;
        int e = Guarded([&] { return routine(&g_drives[s], &target, r); });
        // A routine returning ERROR_CANCELLED ends the run like a polled cancel.
        if (e == ERROR_CANCELLED) {
          AddRecordRow(kStepCopyFiles, r, e);
          r->status = e;
          SetCopyError(e);
          break;
        }
        if (e) {
          AddRecordRow(kStepCopyFiles, r, e);
          r->status = e;
        } else {
          r->status = 0;
          ++g_copiedByDock;
        }
        CopyStepDone();
      }
    }
  }
  if (!CopyFailed()) return true;
  WriteBackFileSystems(false);
  ReleaseFileSystems();
  ExitBayrunnerMode();
  return false;
}

// Passes every folder on each record's target path to the write routine, root first, then writes
// the bitmap or FAT tables. A folder shared by several records is passed once per record. The
// first folder error wins over the table error, but the tables are written either way.
int WriteDrive(CopyDrive& drive) {
  int first = 0;
  for (int s = 0; s < 26; ++s)
    for (CopyRecord* r = drive.lists[s]; r; r = r->next) {
      FileItem* chain[512];
      int depth = 0;
      for (FileItem* a = r->targetItem->parent; a && depth < 512; a = a->isRoot ? nullptr : a->parent) chain[depth++] = a;
      for (int i = depth; i-- > 0;) {
        int e = drive.kind == FsNtfs ? WriteNtfsFolder(&drive, chain[i]) : WriteFatFolder(&drive, chain[i]);
        if (e && !first) first = e;
      }
    }
  int e = drive.kind == FsNtfs ? WriteNtfsBitmap(&drive) : WriteFatTables(&drive);
  return first ? first : e;
}

// With report set, a failure adds a row and each of the 26 letters counts one progress step,
// matching the count set in UpdateFileSystems.
void WriteBackFileSystems(bool report) {
  for (int d = 0; d < 26; ++d) {
    CopyDrive& drive = g_drives[d];
    if (drive.letter && drive.state) {
      int e = Guarded([&] { return WriteDrive(drive); });
      if (e && report) AddUpdateRow(&drive, e);
    }
    if (report) CopyStepDone();
  }
}

void UpdateFileSystems() {
  if (!g_drives) return;
  SetCopyStep(kStepUpdateFileSystem, 26);
  WriteBackFileSystems(true);
  ReleaseFileSystems();
}

}  // namespace

bool CanCopyInto(const FileItem* target, const FileItem* source) {
  if (!target || !source || !target->isFolder || !source->exists) return false;
  const DriveRoot* targetRoot = RootOfItem(target);
  // A file that is itself to be overwritten by a copy would be copied from that copy's source.
  const DriveRoot* sourceRoot = RootOfItem(RealSource(source));
  if (!targetRoot || !sourceRoot || !IsRootSupported(targetRoot)) return false;
  if (!IsDockCopyPair(sourceRoot->info.bay, targetRoot->info.bay)) return false;
  // The same kind check CopyFiles makes, so an allowed drop has a copy routine when the run
  // starts.
  return ChooseCopyRoutine(sourceRoot->info.kind, targetRoot->info.kind) != nullptr;
}

const FileItem* RealSource(const FileItem* item) {
  // Links are resolved when they are made, but a source may take a link of its own later; the
  // bound keeps a loop of links from hanging.
  for (int i = 0; item && !item->isFolder && item->sourceLink && item->sourceLink != item && i < 64; ++i)
    item = item->sourceLink;
  // E.g. A links to B and B to C: C is returned; a folder, an unlinked item or an item linked to
  // itself ends the chain.
  return item;
}

CopyDrive* CopyDriveAt(int index) { return g_drives && index >= 0 && index < 26 ? &g_drives[index] : nullptr; }
CopyBay* CopyBayAt(int index) { return g_bays && index >= 0 && index < kBayCount ? &g_bays[index] : nullptr; }

// Climbs parents to the first item marked as root and returns it as its DriveRoot, or null when
// the parent chain ends first.
DriveRoot* RootOfItem(const FileItem* item) {
  while (item && !item->isRoot) item = item->parent;
  return item ? static_cast<DriveRoot*>(const_cast<FileItem*>(item)) : nullptr;
}

// Each step returns false after recording its error, and CreateFiles also returns false when no
// work is left. Steps after EnterBayrunnerMode undo the mode themselves on failure. The copy clock
// starts only once every file has been located.
bool RunCopy() {
  SetThreadExecutionState(0x80000043u);
  if (!Prepare() || !CreateFolders() || !CreateFiles() || !CheckFreeSpace() || !EnterBayrunnerMode() ||
      !LoadFileSystems() || !SearchFiles())
    return false;
  StartCopyClock();
  if (!CopyFiles()) return false;
  UpdateFileSystems();
  LeaveBayrunnerMode();
  EndCopySteps();
  return true;
}

// Bytes done counts finished records whole, and for pending records only the bytesDone of those
// last worked on in the given step; done2 gets the same total.
void SumCopyBytes(uint32_t step, uint64_t* toCopy, uint64_t* done, uint64_t* done2) {
  *toCopy = *done = 0;
  ForRecords([&](CopyDrive&, int, CopyRecord* r) {
    *toCopy += r->bytesToCopy;
    if (r->status == 0) *done += r->bytesToCopy;
    else if (uint32_t(r->statusStep) == step) *done += r->bytesDone;
  });
  *done2 = *done;
}

// Totals over all records, and over those finished (status 0), of count and cluster-rounded bytes.
void SumCopyResult(uint64_t* records, uint64_t* bytes, uint64_t* copied, uint64_t* copiedBytes) {
  *records = *bytes = *copied = *copiedBytes = 0;
  ForRecords([&](CopyDrive&, int, CopyRecord* r) {
    ++*records;
    *bytes += r->bytesToCopy;
    if (r->status == 0) {
      ++*copied;
      *copiedBytes += r->bytesToCopy;
    }
  });
}

uint64_t RemainingRecords() { return g_created - g_copiedByWindows - g_copiedByDock; }

void ForEachCopyRecord(void (*visit)(CopyRecord*, void*), void* context) {
  ForRecords([&](CopyDrive&, int, CopyRecord* r) { visit(r, context); });
}

// Afterwards each drive root not already held is taken into g_oldRoots, so the run's trees stay
// alive until FreeOldTrees.
void FinishCopy() {
  // Files this run created but did not fill are deleted; files that were there before stay.
  if (RemainingRecords())
    ForRecords([&](CopyDrive&, int, CopyRecord* r) {
      // Only unfinished targets that were not there before and are not marked existing are
      // deleted; large files created empty by CreateFiles are never marked, so they go.
      if (r->status == 0 || r->targetExisted || r->targetItem->exists) return;
      std::wstring path;
      if (ItemLongPath(r->targetItem, path)) DeleteFileW(path.c_str());
    });
  for (int i = 0; i < 26; ++i) {
    if (g_oldRoots[i] == nullptr) g_oldRoots[i] = TakeDriveRoot(wchar_t('A' + i));
  }
}

namespace {

// The path of an item below its drive root, without the letter ("dir\\file"); empty when none.
std::wstring PathBelowRoot(const FileItem* item) {
  wchar_t path[kItemPathCapacity];
  const uint32_t n = BuildFileItemPath(item, path, kItemPathCapacity);
  // Drops the three characters of "X:\"; a path of three or fewer characters, the root itself,
  // gives empty.
  return n > 3 ? std::wstring(path + 3, n - 3) : std::wstring();
}

// Finds the current source and target roots by bay and partition offset and checks that the source
// file is still on disk. It then adds the file to the source tree and links the target path to it.
// Any missing piece leaves the record unselected.
void ReselectRecord(CopyDrive& target, int sourceIndex, CopyRecord* r) {
  const CopyDrive& source = g_drives[sourceIndex];
  DriveRoot* sourceRoot = FindRootByPartition(source.bay, source.partitionOffset);
  DriveRoot* targetRoot = FindRootByPartition(target.bay, target.partitionOffset);
  if (!sourceRoot || !targetRoot) return;
  const std::wstring from = PathBelowRoot(r->sourceItem), to = PathBelowRoot(r->targetItem);
  if (from.empty() || to.empty()) return;
  std::wstring full = L"\\\\?\\";
  full += sourceRoot->name[0];
  full += L":\\" + from;
  WIN32_FIND_DATAW data;
  HANDLE find = OsFindFirstFileW(full.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  FindClose(find);
  FileItem* item = AddFoundPath(sourceRoot, from.c_str(), data);
  if (item) AddLinkedPath(targetRoot, to.c_str(), item);
}

}  // namespace

void ReselectUnfinished() {
  // Drive letters may have changed since the run: the new roots are found by bay and partition.
  if (!g_drives) return;
  for (int d = 0; d < 26; ++d)
    for (int s = 0; s < 26; ++s)
      for (CopyRecord* r = g_drives[d].lists[s]; r; r = r->next)
        if (r->status != 0) ReselectRecord(g_drives[d], s, r);
}

void FreeOldTrees() {
  for (DriveRoot*& r : g_oldRoots)
    if (r) {
      DeleteSubtree(nullptr, r);
      r = nullptr;
    }
}

// Frees folder nodes, file system states, records, locked volume handles and bay disk handles; the
// tables are set to null, so a second call finds nothing more to free.
void FreeCopyState() {
  while (g_folders) {
    FolderNode* next = g_folders->next;
    delete g_folders;
    g_folders = next;
  }
  g_folderCount = 0;
  if (g_drives) {
    ReleaseFileSystems();
    for (int d = 0; d < 26; ++d) {
      for (CopyRecord*& head : g_drives[d].lists)
        while (head) {
          CopyRecord* next = head->next;
          delete head;
          head = next;
        }
      if (g_drives[d].volume != INVALID_HANDLE_VALUE) OsCloseHandle(g_drives[d].volume);
    }
    delete[] g_drives;
    g_drives = nullptr;
  }
  if (g_bays) {
    for (int b = 0; b < kBayCount; ++b)
      if (g_bays[b].disk != INVALID_HANDLE_VALUE) OsCloseHandle(g_bays[b].disk);
    delete[] g_bays;
    g_bays = nullptr;
  }
}

// A null hook restores the default, which asks Windows to power off and to force hung
// applications.
void SetPowerOffHook(PowerOffHook hook) { g_powerOff = hook ? hook : DefaultPowerOff; }

bool PowerOffAllowed(bool wanted) {
  const CopyStatus& s = GetCopyStatus();
  return wanted && !s.error && !s.cancelRequest;
}

// The hook runs only when power-off is allowed.
bool PowerOffAfterCopy(bool wanted) { return PowerOffAllowed(wanted) && g_powerOff(); }

bool PowerOffNow() { return g_powerOff(); }

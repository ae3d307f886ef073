// The volume snapshot requester: one copy-backup snapshot set per run, made through VSSAPI.DLL
// in whichever interface layout the system has, kept until the session ends.
#pragma once

#include <string>
#include <vector>

// At the program's start: libraries are searched in the system folder only, where Windows offers
// that (Windows 8, Vista and 7 with their loader update; true then). XP offers nothing of the
// kind: the current folder is dropped from the search, and the program's own folder stays first.
bool LimitLibrarySearch();
// Loads VSSAPI.DLL from the system folder (never by bare name) and looks up its entry points.
bool LoadVssLibrary();
void FreeVssLibrary();
void ResolveVssEntries();

// Not Windows PE, Windows XP (5.1) or later, and not a 32-bit process on 64-bit Windows.
bool IsVssUsable();
// IsVssUsable, then the layout choice (exactly 5.1 takes Windows XP's), then an empty session.
bool CreateSnapshotSession();
void DeleteSnapshotSession();

// The create request: false when a step failed (the set is then aborted) or a set already
// exists (then nothing is done). Volumes that the provider does not support are skipped.
bool CreateSnapshotSet(const std::vector<std::wstring>& volumes);
// The device name of the snapshot of the index-th volume of the create request, empty for none.
std::wstring GetSnapshotDeviceName(uint32_t index);
// The index-th volume was left out because the provider does not support it.
bool IsSnapshotVolumeUnsupported(uint32_t index);
// Completes the backup and releases everything; the snapshots end with the interface. False when
// a step of it failed (its line is logged).
bool EndSnapshotSession();
void AbortSnapshotSet();

bool IsXpLayout();

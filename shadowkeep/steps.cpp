/*
 * Maps each requester step to the text its log line carries, in the later layout's wording or
 * Windows XP's. The name table is read by the step's enum value, so its rows must stay in the
 * order of VssStep. Some rows are whole messages rather than method names, for the failed and
 * cancelled cases.
 */
#include "shadowkeep/steps.h"

namespace {

// One row of names: the later layout's and Windows XP's.
struct StepNames {
  const char* later;
  const char* xp;
};

// Row i belongs to VssStep value i, so a new step needs its row at the same place.
const StepNames kNames[] = {
    {"CreateVssBackupComponents", "XpCreateVssBackupComponents"},
    {"InitializeForBackup", "XpInitializeForBackup"},
    {"GatherWriterMetadata", "XpGatherWriterMetadata"},
    {"GatherWriterMetadataWait", "XpWriterMetadataStatusWait"},
    {"GatherWriterMetadataQueryStatus", "XpWriterMetadataStatusQueryStatus"},
    {"GatherWriterMetadata was cancelled.", "XP GatherWriterMetadata was cancelled."},
    {"GetWriterMetadataCount", "XpGetWriterMetadataCount"},
    {"GetWriterMetadata", "XpGetWriterMetadata"},
    {"GetIdentity", "XpGetIdentity"},
    {"GetFileCounts", "XpGetFileCounts"},
    {"GetComponent", "XpGetComponent"},
    {"GetComponentInfo", "XpGetComponentInfo"},
    {"FreeComponentInfo", "XpFreeComponentInfo"},
    {"StartSnapshotSet", "XpStartSnapshotSet"},
    {"AddToSnapshotSet", "XpAddToSnapshotSet"},
    {"SetBackupState", "XpSetBackupState"},
    {"PrepareForBackup", "XpPrepareForBackup"},
    {"PrepareForBackupWait", "XpPrepareForBackupWait"},
    {"PrepareForBackupQueryStatus", "XpPrepareForBackupQueryStatus"},
    {"Prepare for backup failed.", "XP Prepare for backup failed."},
    {"DoSnapshotSet", "XpDoSnapshotSet"},
    {"DoSnapshotWait", "XpDoSnapshotSetWait"},
    {"DoSnapshotSetQueryStatus", "XpDoSnapshotSetQueryStatus"},
    {"DoSnapshotSet failed.", "XP DoSnapshotSet failed."},
    {"GetSnapshotProperties", "XpGetSnapshotProperties"},
    {"BackupComplete", "XpBackupComplete"},
    {"BackupCompleteCancel", "XpBackupCompleteCancel"},
    {"BackupCompleteWait", "XpBackupCompleteWait"},
    {"BackupCompleteQueryStatus", "XpBackupCompleteQueryStatus"},
    {"Completion of backup failed.", "XP Completion of backup failed."},
    {"DeleteSnapshots", "XpDeleteSnapshots"},
};
// Catches a missing or extra row, but not two rows swapped.
static_assert(sizeof kNames / sizeof kNames[0] == static_cast<int>(VssStep::Count), "one name pair per step");

}  // namespace

const char* VssStepName(VssStep step, bool xpLayout) {
  // The index is not checked, so step must be a real step and not Count. For example,
  // DoSnapshotSetWait is value 21, and with xpLayout true it gives "XpDoSnapshotSetWait".
  const StepNames& names = kNames[static_cast<int>(step)];
  return xpLayout ? names.xp : names.later;
}

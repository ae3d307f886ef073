// The names the requester's steps are logged under, in the later layout and in Windows XP's.
#pragma once

enum class VssStep {
  Create,
  InitializeForBackup,
  GatherWriterMetadata,
  GatherWriterMetadataWait,
  GatherWriterMetadataQueryStatus,
  GatherWriterMetadataCancelled,
  GetWriterMetadataCount,
  GetWriterMetadata,
  GetIdentity,
  GetFileCounts,
  GetComponent,
  GetComponentInfo,
  FreeComponentInfo,
  StartSnapshotSet,
  AddToSnapshotSet,
  SetBackupState,
  PrepareForBackup,
  PrepareForBackupWait,
  PrepareForBackupQueryStatus,
  PrepareForBackupFailed,
  DoSnapshotSet,
  DoSnapshotSetWait,
  DoSnapshotSetQueryStatus,
  DoSnapshotSetFailed,
  GetSnapshotProperties,
  BackupComplete,
  BackupCompleteCancel,
  BackupCompleteWait,
  BackupCompleteQueryStatus,
  BackupCompleteFailed,
  DeleteSnapshots,
  Count
};

const char* VssStepName(VssStep step, bool xpLayout);

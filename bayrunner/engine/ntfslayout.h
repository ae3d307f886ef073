// NTFS volumes read and written raw while locked: files found through their folders' $I30 indexes,
// target files given clusters from the volume bitmap (a sparse source's holes kept), the unnamed
// $DATA attribute and the sizes rewritten, and records, index records and the bitmap written back.
#pragma once

#include "bayrunner/engine/copyengine.h"

int LoadNtfs(CopyDrive* drive);
int ReadNtfsFolder(CopyDrive* drive, FileItem* folder);
int ReadNtfsFile(CopyDrive* drive, FileItem* file);
// The file's data lies in its record (resident), where the dock's copy of clusters cannot reach it.
bool NtfsDataInRecord(const FileItem* file);
int CopyIntoNtfs(CopyDrive* source, CopyDrive* target, CopyRecord* record);
int CopyNtfsToNtfs(CopyDrive* source, CopyDrive* target, CopyRecord* record);
int WriteNtfsFolder(CopyDrive* drive, FileItem* folder);
int WriteNtfsBitmap(CopyDrive* drive);
void ReleaseNtfs(CopyDrive* drive, FileItem* root);

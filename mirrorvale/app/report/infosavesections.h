// The device sections of the details report (infosaveutil.cpp writes them in order).
#pragma once

class DetailsFile;

void WriteNetAdapterSection(DetailsFile& out);
void WriteNetInterfaceSection(DetailsFile& out);
void WriteControllerSection(DetailsFile& out);
void WriteUsbSection(DetailsFile& out);
void WriteDiskSection(DetailsFile& out);
void WriteOpticalSection(DetailsFile& out);
void WriteVolumeSection(DetailsFile& out);
void WriteDriveLetterSection(DetailsFile& out);

#include <windows.h>

// Storage lines shared by disks, optical drives and volumes.
void WriteStorageDescriptorLines(DetailsFile& out, HANDLE h);
void WriteDeviceNumberLines(DetailsFile& out, HANDLE h);

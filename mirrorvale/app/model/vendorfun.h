// The two-bay dock: its model code in the INQUIRY data, the bay query, the classification of a new
// disk as plain disk or dock disk, the preselected source, and a few hooks with fixed results.
#pragma once

#include <cstdint>
#include <cstddef>

#include "mirrorvale/app/model/fundisk.h"

class clScsi;

enum DockCode : int { kDockNone = 0, kDockTwoBay = 2, kDockFourBay = 4, kDockHrwd = 6 };

DockCode DockCodeOfInquiry(const uint8_t* inquiry, size_t length);
// A bay reply: exactly 4 bytes; "J" must be followed by "M" (then status, index), else status, index.
bool DecodeDockBayReply(const uint8_t* reply, size_t length, uint8_t* bay, uint8_t* status);

DockCode ReadDockCode(clScsi* transport);
bool ReadDockBayCommand(clScsi* transport, uint8_t* bay, uint8_t* status);
int QueryDockBay(clDevice* device);  // bay index (0 is bay 1) or -1

void ClassifyFunDisk(clFunDisk* disk);
bool ClassifyDockDisk(clFunDisk* disk);
void MarkPlainDisk(clFunDisk* disk);

void SelectDefaultSource();

bool InitDockHooks();
void ShutdownDockHooks();
bool IsSourceAccepted(clFunDisk* disk);
bool HasSupportedDisk();
int CanStartClone();
class clAta;
clAta* VendorSatAta(clDevice* device);

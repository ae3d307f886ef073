// The six-bay dock's command set: SCSI command blocks sent to the disk in bay 0 that identify bays,
// set the dock's mode and copy sectors from one bay to another in hardware; and the bay table.
#pragma once

#include <cstdint>

class clScsi;

constexpr int kBayCount = 6;

struct BayEntry {
  int deviceNumber = -1;  // -1: the bay is empty
  uint8_t address = 0;    // the bay query's address byte (bay 0: 0)
  uint32_t sectorBytes = 0;
};

// The bay table of the chosen dock.
BayEntry* BayTable();
void ClearBayTable();
void SetBayEntry(int bay, int deviceNumber, uint8_t address, uint32_t sectorBytes);
// "PhysicalDriveN" of a bay's disk, or null for an empty bay.
const char* BayDeviceName(int bay);

// Command blocks (12 bytes).
void MakeBayQueryCdb(uint8_t cdb[12]);
void MakeSetModeCdb(uint8_t cdb[12], uint8_t mode);
void MakeCopySourceCdb(uint8_t cdb[12], uint8_t address, uint64_t lba);
void MakeCopyTargetCdb(uint8_t cdb[12], uint8_t address, uint64_t lba);
void MakeCopyStartCdb(uint8_t cdb[12], uint32_t sectors);

// Only an exact 4-byte reply "J" "M" address index is accepted.
bool ParseBayReply(const uint8_t* reply, uint32_t length, uint8_t* address, uint8_t* bay);
bool QueryBayOfDockDisk(clScsi* transport, uint8_t* address, uint8_t* bay);
bool SetDockMode(clScsi* transport, uint8_t mode);

// A USB disk that is not the system disk: the only disks a dock's commands, locks and program
// closing may reach.
bool IsDockCandidate(int deviceNumber);

// Makes the disk of that device number bay 0 and finds the other bays among the candidates (disks
// on the same USB device as bay 0's); returns false when bay 0 cannot be set up.
bool ChooseDockDisk(int deviceNumber, const int* candidates, int candidateCount);
bool EnumerateDockBays(const int* candidates, int candidateCount);

int OpenDockChannel();  // 0 or 1450
void CloseDockChannel();
// Test seam: the channel's transport is made by this factory (default: the NT SCSI transport).
typedef clScsi* (*DockTransportFactory)(int deviceNumber);
void SetDockTransportFactory(DockTransportFactory factory);

// A pair of bays the dock may copy between: bay 0 and one of bays 1 to 5 of the bay table, in either
// direction. The dock addresses bay 0 implicitly on one side, so any other pair would read or write
// bay 0 at the other bay's sector numbers.
bool IsDockCopyPair(int sourceBay, int targetBay);
// The same by bay numbers alone, for selections made before the bay table is consulted.
bool IsBayPair(int sourceBay, int targetBay);

// One hardware copy request (at most 8 MiB): 0, 29 when a command fails, 50 when the pair of bays is
// not a dock copy pair, the two bays' sector sizes differ or an offset or length is not a whole
// number of sectors (nothing is sent then).
int DockHardwareCopy(int sourceBay, uint64_t sourceOffset, int targetBay, uint64_t targetOffset, uint32_t bytes);

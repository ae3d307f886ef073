// Which partition clone a file-system kind gets.
#pragma once

#include "clone/core/driveclone.h"

// Off unless a caller turns it on (the programs never do): exFAT partitions are then copied raw.
extern bool ExFatCloneEnabled;

// Reads the source partition's boot data and creates its strategy; null on failure.
clCustomDriveClone* CreateDriveClone(clCustomDriveCloneProcess* process);

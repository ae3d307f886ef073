// Which partition clone a file-system kind gets.
#pragma once

#include "clone/core/driveclone.h"

// Nothing turns it on: exFAT partitions are copied raw.
extern bool ExFatCloneEnabled;

// Reads the source partition's boot data and creates its strategy; null on failure.
clCustomDriveClone* CreateDriveClone(clCustomDriveCloneProcess* process);

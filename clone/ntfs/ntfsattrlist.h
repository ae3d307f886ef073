// Rewrites a target file's $ATTRIBUTE_LIST from the attributes its records really hold, after
// a copy dropped some of them (index extents that lived in extension records).
#pragma once
#include <cstdint>

#include "clone/ntfs/ntfsfilerecords.h"
#include "clone/ntfs/ntfshost.h"

// 0 when there is no list or it was rewritten; 1 when the new list does not fit.
int RebuildAttributeList(NtfsCloneHost& host, FileRecords& target, uint32_t clusterBytes);

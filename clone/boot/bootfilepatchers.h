// The partition clone process's file patchers for the boot files that record partition offsets
// (ReAgent.xml, Boot\BCD), over the byte-level fixups.
#pragma once

#include <cstdint>

#include "clone/core/driveclone.h"

// The patcher for the file at this path, or null.
CloneFilePatcher BootFilePatcherForPath(const wchar_t* path);

uint8_t* PatchReAgentXml(clCustomDriveCloneProcess* process, uint8_t* data, uint32_t length, uint32_t* newLength);
uint8_t* PatchBcdStore(clCustomDriveCloneProcess* process, uint8_t* data, uint32_t length, uint32_t* newLength);

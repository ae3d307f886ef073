// Commands of optical drives (the multimedia command set): the CD capabilities mode page, the
// drive's configuration, the table of contents, track information and the buffer capacity.
#pragma once

#include <cstdint>

#include "lib/base/heapblock.h"
#include "lib/storage/scsi.h"

// Which MODE SENSE a drive answers: the caller's choice, or Either to try the 10-byte form and
// then the 6-byte one.
enum class ModeSenseForm : uint8_t { Either = 0, Six = 6, Ten = 10 };

const uint8_t kCdCapabilitiesPage = 0x2A;
const uint32_t kCdCapabilitiesBlock = 1024;

// MODE SENSE of page 2A into a new block of kCdCapabilitiesBlock bytes: 255 asked with the 6-byte
// form, 1023 with the 10-byte form. `*form` in: the caller's choice (null: Either); out: the form
// that answered, kept for the next call. A reply shorter than its form's header has not answered.
// `*length` out: the bytes returned. Null when no allowed form answered.
zerk::HeapBlock<uint8_t> ReadCdCapabilitiesPage(clScsi* transport, ModeSenseForm* form, uint32_t* length);

// GET CONFIGURATION of the one feature `feature` (RT 2): 1024 bytes first, asked again with the
// header's data length + 4 (at most 65535) when the drive has more to give. `*length` out: the
// bytes returned, at least the 8-byte feature header. Null on failure.
zerk::HeapBlock<uint8_t> ScsiGetConfiguration(clScsi* transport, uint16_t feature, uint32_t* length);

// READ BUFFER CAPACITY: the 12 bytes of the reply (big-endian buffer length at 4, blank length
// at 8); true only when all 12 came back.
bool ScsiReadBufferCapacity(clScsi* transport, uint8_t reply[12]);

// READ TOC/PMA/ATIP of `format` from track or session `trackOrSession`, addresses as MSF when
// `msf`; `*length` in: the allocation length, out: the bytes returned.
bool ScsiReadToc(clScsi* transport, uint8_t format, uint8_t trackOrSession, bool msf, void* buffer, uint32_t* length);
// The session form (format 1) of READ TOC: the number of the last complete session.
bool ScsiReadSessionInfo(clScsi* transport, uint8_t* lastSession);

// READ TRACK INFORMATION of track `track` (address type: track number).
bool ScsiReadTrackInfo(clScsi* transport, uint32_t track, void* buffer, uint32_t* length);

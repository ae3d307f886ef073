// Boot files that record a partition's byte offset on its disk: the recovery agent's ReAgent.xml
// and the boot configuration store Boot\BCD. When a partition moves on the target these offsets
// have to move with it. The functions here work on the file's bytes only; the partition clone
// process supplies the offset translation and the disk signature.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "lib/base/widechar.h"

// Source byte offset on the source disk -> byte offset on the target disk; false when the
// offset is not the start of a partition that the clone places on the target.
using SourceOffsetMap = std::function<bool(uint64_t source, uint64_t* target)>;

enum class BootFilePatch { kNone, kReAgentXml, kBcdStore };

// Paths are "X:\..." or "\..." (the volume root's prefix is cut before comparing).
bool IsReAgentPath(const WideChar* path);
bool IsBcdPath(const WideChar* path);
// Which patcher a file at this path needs; ReAgent.xml wins over Boot\BCD.
BootFilePatch BootFilePatchForPath(const WideChar* path);

// Rewrites the offset attribute of every location element of ReAgent.xml (WinreLocation,
// ImageLocation, PBRImageLocation, ...) whose value the map moves. Returns false and leaves
// `patched` empty when nothing changes; otherwise `patched` holds the whole new file.
bool PatchReAgentXmlText(const uint8_t* data, uint32_t length, const SourceOffsetMap& map,
                         std::vector<uint8_t>* patched);

// Patches the partition records of a BCD store in place. A record is 28 bytes: u64 partition
// offset, 12 bytes, u32 1, u32 MBR disk signature. Returns the number of records changed.
uint32_t PatchBcdStoreData(uint8_t* data, uint32_t length, uint32_t diskSignature,
                           const SourceOffsetMap& map);

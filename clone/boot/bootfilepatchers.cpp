/*
 * Picks a content patcher for a boot file by its path and adapts the byte-level fixups to the
 * clone process, which supplies the offset map through MapSourceOffset. ReAgent.xml is rebuilt
 * into a new cluster buffer because its length can change. The BCD store is patched in place.
 */
#include "clone/boot/bootfilepatchers.h"

#include <cstring>
#include <vector>

#include "clone/boot/bootfixups.h"

namespace {

SourceOffsetMap ProcessMap(clCustomDriveCloneProcess* process) {
  // The lambda keeps only the process pointer, so the process must outlive every call of the
  // returned map.
  return [process](uint64_t source, uint64_t* target) { return process->MapSourceOffset(source, target); };
}

}  // namespace

CloneFilePatcher BootFilePatcherForPath(const wchar_t* path) {
  switch (BootFilePatchForPath(path)) {
    case BootFilePatch::kReAgentXml: return PatchReAgentXml;
    case BootFilePatch::kBcdStore: return PatchBcdStore;
    case BootFilePatch::kNone: break;
  }
  return nullptr;
}

// Returns null when no offset moves, when the vector cannot grow or when the cluster buffer cannot
// be had; newLength is set only on success.
uint8_t* PatchReAgentXml(clCustomDriveCloneProcess* process, uint8_t* data, uint32_t length, uint32_t* newLength) {
  std::vector<uint8_t> patched;
  try {
    if (!PatchReAgentXmlText(data, length, ProcessMap(process), &patched)) return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  uint8_t* buffer = AllocClusterBuffer(process, uint32_t(patched.size()));
  if (!buffer) return nullptr;
  memcpy(buffer, patched.data(), patched.size());
  *newLength = uint32_t(patched.size());
  return buffer;
}

uint8_t* PatchBcdStore(clCustomDriveCloneProcess* process, uint8_t* data, uint32_t length, uint32_t*) {
  // Without a source drive the signature is 0, and PatchBcdStoreData then changes nothing.
  const uint32_t signature = process->sourceDrive ? process->sourceDrive->GetDiskSignature() : 0;
  PatchBcdStoreData(data, length, signature, ProcessMap(process));
  // The bytes are changed in place; null is always returned and newLength is never written.
  return nullptr;
}

bool clCustomDriveCloneProcess::SelectFilePatcher(const wchar_t* path)
{
  // SelectFilePatcher stores the patcher and is true only when the path is one of the two boot
  // files.
  filePatcher = BootFilePatcherForPath(path);
  return filePatcher != nullptr;
}

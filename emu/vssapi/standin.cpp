#include "emu/vssapi/standin.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "emu/emulator.h"

namespace vssemu {

namespace {

// After the first attempt, whether it succeeded or not, LoadBenchText only returns the stored
// result, so a missing or bad bench is never retried.
bool g_benchTried = false;
bool g_benchLoaded = false;

// Unset variables and values of 2048 bytes or more both give an empty string, because
// GetEnvironmentVariableA then returns the size it needs, which is not below the buffer size.
std::string Env(const char* name) {
  char value[2048];
  DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

// "Step:value,Step:value": the value of one step, if listed.
bool FindSetting(const char* variable, const char* step, long long* value) {
  std::string list = Env(variable);
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(',', start);
    std::string item = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Splitting at the last colon lets the step name hold colons itself: "A:B:7" is step "A:B"
    // with value 7.
    size_t colon = item.rfind(':');
    // The first item whose step matches exactly wins. strtoll with base 0 reads "0x" as hex and a
    // leading "0" as octal, and an unreadable value still counts as found, giving 0.
    if (colon != std::string::npos && item.substr(0, colon) == step) {
      *value = strtoll(item.c_str() + colon + 1, nullptr, 0);
      return true;
    }
    // The last item has no comma after it. Empty items from ",," match no step and are skipped.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

// The bench of the program that started Shadowkeep (the environment is inherited). The images
// are not opened here: only the copies at DoSnapshotSet read them.
bool LoadBenchText() {
  if (g_benchTried) return g_benchLoaded;
  g_benchTried = true;
  std::string path = Env("DEVICE_BENCH");
  if (path.empty()) return false;
  // Share-write lets the bench be read while another process holds it open for writing.
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  std::string text;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(f, chunk, sizeof chunk, &got, nullptr) && got) text.append(chunk, got);
  CloseHandle(f);
  // The folder keeps its trailing separator ("C:\b\bench.txt" gives "C:\b\"), or is empty when the
  // path has no separator.
  std::wstring folder = emu::Widen(path);
  size_t slash = folder.find_last_of(L"\\/");
  folder = slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash + 1);
  emu::State& state = emu::Machine();
  state.benchFolder = folder;
  std::string error;
  // The parse error text is dropped; a failed parse only leaves g_benchLoaded false.
  g_benchLoaded = emu::ParseBench(text, folder, state, error);
  return g_benchLoaded;
}

// Unreadable attributes give 0, which FindBenchVolume turns into a zero length.
unsigned long long FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace

// The 64-bit value is narrowed to HRESULT, so a code written as unsigned hex with its top bit set
// still becomes the negative failure code.
bool FindFailure(const char* step, HRESULT* code) {
  long long value = 0;
  if (!FindSetting("VSS_EMU_FAIL", step, &value)) return false;
  *code = static_cast<HRESULT>(value);
  return true;
}

void DelayStep(const char* step) {
  long long ms = 0;
  // Unlisted steps and delays of zero or less do not sleep. The delay is traced before the sleep
  // begins.
  if (FindSetting("VSS_EMU_DELAY", step, &ms) && ms > 0) {
    Trace("delay %s %lld ms", step, ms);
    Sleep(static_cast<DWORD>(ms));
  }
}

void Trace(const char* format, ...) {
  // Every trace makes sure the bench is loaded, so the first trace in the process is enough to set
  // benchFolder.
  LoadBenchText();
  char line[900];
  va_list args;
  va_start(args, format);
  // Messages longer than 899 characters are cut.
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  emu::Trace("vss %s", line);
}

bool FindBenchVolume(const std::wstring& volumeName, FrozenSource* source) {
  if (!LoadBenchText()) return false;
  std::string name = emu::Narrow(volumeName);
  for (auto& v : emu::Machine().volumes) {
    // A letter match needs exactly "X:\", with the first character upper-cased before it is
    // compared to v->letter. Any other form can only match the volume's GUID name through
    // SameText.
    bool byLetter = v->letter && name.size() == 3 && toupper(static_cast<unsigned char>(name[0])) == v->letter &&
                    name[1] == ':' && name[2] == '\\';
    if (!byLetter && !emu::SameText(v->guidName, name)) continue;
    // The first volume that matches decides: if it spans several extents the lookup fails instead
    // of trying later volumes.
    if (v->extents.size() != 1) return false;
    const emu::Extent& e = v->extents[0];
    source->benchName = v->name;
    source->fileSystem = v->fileSystem;
    source->image = e.disk->image;
    source->offset = e.offset;
    source->length = e.length;
    // A zero length means the volume runs to the disk's end. A disk of 10,000,000 bytes with
    // offset 1,048,576 gives 8,951,424; an offset at or past the end gives 0.
    if (source->length == 0) {
      unsigned long long size = e.disk->benchSize ? e.disk->benchSize : FileSize(e.disk->image);
      source->length = size > e.offset ? size - e.offset : 0;
    }
    return true;
  }
  return false;
}

unsigned FreezeVolume(const FrozenSource& source) {
  const std::wstring& folder = emu::Machine().benchFolder;
  HANDLE copy = INVALID_HANDLE_VALUE;
  unsigned number = 0;
  // CREATE_NEW fails when the file exists, so the loop takes the lowest free number from 1 to 999,
  // and number names the file that opened.
  for (unsigned n = 1; n < 1000 && copy == INVALID_HANDLE_VALUE; n++) {
    copy = CreateFileW(emu::ShadowCopyImagePath(folder, n).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    number = n;
  }
  if (copy == INVALID_HANDLE_VALUE) return 0;
  HANDLE image = CreateFileW(source.image.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  bool ok = image != INVALID_HANDLE_VALUE;
  std::vector<char> buffer(1 << 20);
  unsigned long long done = 0;
  while (ok && done < source.length) {
    // Reads in chunks of at most 1 MiB: a 2.5 MiB volume takes passes of 1, 1 and 0.5 MiB.
    DWORD want = static_cast<DWORD>(source.length - done < buffer.size() ? source.length - done : buffer.size());
    OVERLAPPED at = {};
    // Each read is placed by an explicit 64-bit offset split into its low and high halves, while
    // writes to the copy simply follow one another.
    at.Offset = static_cast<DWORD>(source.offset + done);
    at.OffsetHigh = static_cast<DWORD>((source.offset + done) >> 32);
    DWORD got = 0;
    // A failed read counts as zero bytes, so that chunk is written as zeros rather than stopping
    // the copy.
    if (!ReadFile(image, buffer.data(), want, &got, &at)) got = 0;
    // Past the image's end the disk reads zeros.
    if (got < want) memset(buffer.data() + got, 0, want - got);
    DWORD written = 0;
    ok = WriteFile(copy, buffer.data(), want, &written, nullptr) && written == want;
    done += want;
  }
  if (image != INVALID_HANDLE_VALUE) CloseHandle(image);
  CloseHandle(copy);
  // The note is written only after the whole image copied, and it records which bench volume the
  // copy holds.
  if (ok) {
    std::string note = "volume = " + source.benchName + "\r\n";
    HANDLE f = CreateFileW(emu::ShadowCopyNotePath(folder, number).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           0, nullptr);
    DWORD written = 0;
    ok = f != INVALID_HANDLE_VALUE && WriteFile(f, note.data(), static_cast<DWORD>(note.size()), &written, nullptr);
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
  }
  // On any failure the image and note are deleted, so no half-made numbered copy stays behind.
  if (!ok) {
    ReleaseFrozenCopy(number);
    return 0;
  }
  Trace("freeze volume %s -> shadowcopy%u", source.benchName.c_str(), number);
  return number;
}

// Delete failures are ignored, and the release is traced even when neither file existed.
void ReleaseFrozenCopy(unsigned number) {
  const std::wstring& folder = emu::Machine().benchFolder;
  DeleteFileW(emu::ShadowCopyNotePath(folder, number).c_str());
  DeleteFileW(emu::ShadowCopyImagePath(folder, number).c_str());
  Trace("release shadowcopy%u", number);
}

}  // namespace vssemu

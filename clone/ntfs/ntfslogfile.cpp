#include "clone/ntfs/ntfslogfile.h"

#include <cstring>

#include "clone/ntfs/ntfsrecord.h"
#include "lib/base/lebytes.h"

namespace {

constexpr uint64_t kMinLogBytes = 0x4000;
constexpr uint32_t kStrides = kLogPageBytes / 512;
constexpr uint32_t kRestartAreaAt = 48;  // in the restart page
constexpr uint32_t kClientArrayAt = 64;  // in the restart area
constexpr uint32_t kPageDataAt = 64;     // record pages keep their log records from here
constexpr uint32_t kRecordHeaderBytes = 48;
constexpr uint64_t kFirstCircularPage = 4;  // after two restart pages and two tail copies
constexpr uint64_t kNoLsn = ~uint64_t(0);

// Restart area and client record fields.
constexpr uint32_t kAreaCurrentLsn = 0, kAreaClientArray = 22, kAreaFileSize = 24, kAreaLastDataLength = 32;
constexpr uint32_t kClientOldestLsn = 0, kClientRestartLsn = 8;
// Record page fields.
constexpr uint32_t kPageFileOffset = 8, kPageLastEndLsn = 32;
constexpr uint32_t kRecordClientDataLength = 24;

// The stride ends of a page before unprotecting it, so that a page whose protection turns out
// to be broken goes back exactly as it was read (strides restored before the mismatch included).
struct StrideTails {
  uint8_t bytes[kStrides][2];
  void Save(const uint8_t* page) {
    for (uint32_t i = 0; i < kStrides; ++i) memcpy(bytes[i], page + (i + 1) * 512 - 2, 2);
  }
  void Restore(uint8_t* page) const {
    for (uint32_t i = 0; i < kStrides; ++i) memcpy(page + (i + 1) * 512 - 2, bytes[i], 2);
  }
};

// Our reading of the log has fixed places for the restart area and the first client ("NTFS");
// a log laid out otherwise is copied as it is.
bool RestartPageLooksRight(const uint8_t* page, uint64_t size) {
  static const uint8_t kNtfsName[8] = {'N', 0, 'T', 0, 'F', 0, 'S', 0};
  const uint8_t* area = page + kRestartAreaAt;
  return memcmp(page, "RSTR", 4) == 0 && Get32(page + 16) == kLogPageBytes &&
         Get32(page + 20) == kLogPageBytes && Get16(page + 24) == kRestartAreaAt &&
         Get16(area + kAreaClientArray) == kClientArrayAt && Get32(page + 140) == 8 &&
         memcmp(page + 144, kNtfsName, sizeof(kNtfsName)) == 0 && Get64(area + kAreaFileSize) == size;
}

class LogView {
 public:
  LogView(uint8_t* base, uint64_t size) : base_(base), size_(size), pages_(size / kLogPageBytes) {
    mask_ = 1;
    while (mask_ < size_) mask_ <<= 1;
    --mask_;
  }
  ~LogView() { ProtectAgain(); }

  // Unprotects the restart pages and the record pages in use; false (with every byte as it
  // was) when one of them is damaged.
  bool Open() {
    if (size_ < kMinLogBytes) return false;
    for (uint64_t n = 0; n < 2; ++n) {
      if (!RestartPageLooksRight(Page(n), size_) || !UnprotectNext()) return false;
    }
    inUse_ = pages_;
    for (uint64_t n = 2; n < pages_; ++n) {
      if (memcmp(Page(n), "RCRD", 4) != 0) {
        inUse_ = n;
        break;
      }
      if (!UnprotectNext()) return false;
    }
    return true;
  }

  // A log with no record page in its tail copies has no newest record to point at.
  bool HasTailCopies() const { return inUse_ >= kFirstCircularPage; }

  void ChooseNewerTail() {
    newerTail_ = Get64(Page(3) + kPageLastEndLsn) >= Get64(Page(2) + kPageLastEndLsn) ? 3 : 2;
    tailTarget_ = Get64(Page(newerTail_) + kPageFileOffset) / kLogPageBytes;
  }
  uint64_t NewestLsn() { return Get64(Page(newerTail_) + kPageLastEndLsn); }
  uint64_t OlderTailLsn() { return Get64(Page(5 - newerTail_) + kPageLastEndLsn); }

  // The restart area with the greater current LSN; page 1's when they are equal.
  uint8_t* NewerRestartArea() {
    uint8_t* first = Page(0) + kRestartAreaAt;
    uint8_t* second = Page(1) + kRestartAreaAt;
    return Get64(first + kAreaCurrentLsn) > Get64(second + kAreaCurrentLsn) ? first : second;
  }

  // Client data length of the record with this LSN; false when no record has it.
  bool ClientDataLength(uint64_t lsn, uint32_t* length) {
    uint64_t position = (lsn * 8) & mask_;
    if (position >= size_) return false;
    uint64_t page = position / kLogPageBytes;
    uint32_t offset = uint32_t(position % kLogPageBytes);
    bool fromCopy = false;
    if (Get64(Page(page) + offset) != lsn) {
      // The newest page may only have reached the log as its tail copy.
      if (page != tailTarget_ || Get64(Page(newerTail_) + offset) != lsn) return false;
      page = newerTail_;
      fromCopy = true;
    }
    uint8_t header[kRecordHeaderBytes];
    if (!ReadRecordBytes(page, offset, fromCopy, header, sizeof(header))) return false;
    *length = Get32(header + kRecordClientDataLength);
    return true;
  }

 private:
  uint8_t* Page(uint64_t n) const { return base_ + n * kLogPageBytes; }

  bool UnprotectNext() {
    uint8_t* page = Page(unprotected_);
    StrideTails tails;
    tails.Save(page);
    if (!NtfsUnprotect(page, kLogPageBytes)) {
      tails.Restore(page);
      return false;
    }
    ++unprotected_;
    return true;
  }

  void ProtectAgain() {
    for (uint64_t n = 0; n < unprotected_; ++n) NtfsProtect(Page(n), kLogPageBytes);
    unprotected_ = 0;
  }

  // Records run on across page ends, skipping each page's header; a tail copy goes on where
  // the page it stands for would, and the log wraps to its first circular page.
  bool ReadRecordBytes(uint64_t page, uint32_t offset, bool fromCopy, uint8_t* out, uint32_t count) {
    while (count) {
      uint32_t take = kLogPageBytes - offset;
      if (take > count) take = count;
      memcpy(out, Page(page) + offset, take);
      out += take;
      count -= take;
      offset += take;
      if (offset >= kLogPageBytes && count) {
        offset = offset - kLogPageBytes + kPageDataAt;
        page = (fromCopy ? tailTarget_ : page) + 1;
        fromCopy = false;
        if (page >= pages_) page = kFirstCircularPage;
        if (page >= pages_) return false;
      }
    }
    return true;
  }

  uint8_t* base_;
  uint64_t size_;
  uint64_t pages_;
  uint64_t mask_;
  uint64_t unprotected_ = 0;  // pages 0 .. unprotected_ - 1 are in their in-memory form
  uint64_t inUse_ = 0;
  uint64_t newerTail_ = 3;
  uint64_t tailTarget_ = 0;
};

}  // namespace

bool RewriteLogFile(uint8_t* data, uint64_t size) {
  if (!data) return false;
  LogView log(data, size);
  if (!log.Open() || !log.HasTailCopies()) return false;
  log.ChooseNewerTail();
  const uint64_t newest = log.NewestLsn();
  // 0 or all ones: the tail copies were never written; such a restart area must not be touched.
  if (newest == 0 || newest == kNoLsn) return false;
  const uint64_t older = log.OlderTailLsn();

  uint32_t dataLength = 0;
  if (!log.ClientDataLength(newest, &dataLength)) return false;

  uint8_t* area = log.NewerRestartArea();
  uint8_t* client = area + kClientArrayAt;
  if (Get32(area + kAreaLastDataLength) == dataLength && Get64(area + kAreaCurrentLsn) == newest &&
      Get64(client + kClientRestartLsn) == newest && Get64(client + kClientOldestLsn) == older) {
    return true;
  }
  Set32(area + kAreaLastDataLength, dataLength);
  Set64(area + kAreaCurrentLsn, newest);
  Set64(client + kClientRestartLsn, newest);
  Set64(client + kClientOldestLsn, older);
  return true;
}

// A $LogFile built field by field for tests (the unit tests and the native random pass).
#pragma once
#include <cstring>
#include <vector>

#include "clone/ntfs/ntfslogfile.h"
#include "clone/ntfs/ntfsrecord.h"
#include "lib/base/lebytes.h"

inline constexpr uint32_t kPage = kLogPageBytes;
inline constexpr uint64_t kSequence = 3;  // the high part of every LSN in these logs

// A $LogFile in its in-memory form (update sequences undone), built field by field; OnDisk()
// gives the bytes as they lie on the volume.
class SyntheticLog {
 public:
  // Pages 2 up to recordPages - 1 are record pages; the rest look like a fresh log (all ones).
  SyntheticLog(uint32_t pages, uint32_t recordPages) : bytes_(size_t(pages) * kPage, 0xFF), pages_(pages) {
    for (uint32_t n = 0; n < pages && n < recordPages; ++n) {
      uint8_t* page = Page(n);
      for (uint32_t i = 0; i < kPage; ++i) page[i] = uint8_t(n * 7 + i * 13);
      if (n < 2) MakeRestartPage(n);
      else MakeRecordPage(n);
    }
  }

  uint8_t* Page(uint32_t n) { return &bytes_[size_t(n) * kPage]; }
  uint8_t* Area(uint32_t n) { return Page(n) + 48; }
  uint8_t* Client(uint32_t n) { return Area(n) + 64; }
  uint64_t Size() const { return bytes_.size(); }

  // The LSN whose record starts at this place of a log of this many pages.
  uint64_t LsnAt(uint32_t page, uint32_t offset) const {
    uint64_t mask = 1;
    while (mask < Size()) mask <<= 1;
    return (uint64_t(page) * kPage + offset) / 8 + kSequence * (mask / 8);
  }

  // A record header at (page, offset), running on into the next page after its 64-byte header.
  void PutRecord(uint32_t page, uint32_t offset, uint64_t lsn, uint32_t clientDataLength) {
    uint8_t header[48];
    memset(header, 0, sizeof(header));
    Set64(header, lsn);
    Set32(header + 24, clientDataLength);
    for (uint32_t i = 0; i < sizeof(header); ++i) {
      if (offset == kPage) {
        ++page;
        offset = 64;
      }
      Page(page)[offset++] = header[i];
    }
  }

  void SetTail(uint32_t page, uint32_t standsFor, uint64_t lastEnd) {
    Set64(Page(page) + 8, uint64_t(standsFor) * kPage);
    Set64(Page(page) + 32, lastEnd);
  }

  void SetRestart(uint32_t n, uint64_t current, uint32_t lastDataLength, uint64_t restartLsn, uint64_t oldest) {
    Set64(Area(n), current);
    Set32(Area(n) + 32, lastDataLength);
    Set64(Client(n) + 8, restartLsn);
    Set64(Client(n), oldest);
  }

  std::vector<uint8_t> OnDisk() const {
    std::vector<uint8_t> out = bytes_;
    for (uint32_t n = 0; n < pages_; ++n) {
      uint8_t* page = &out[size_t(n) * kPage];
      if (memcmp(page, "RSTR", 4) == 0 || memcmp(page, "RCRD", 4) == 0) NtfsProtect(page, kPage);
    }
    return out;
  }

 private:
  void MakeRestartPage(uint32_t n) {
    uint8_t* page = Page(n);
    memset(page, 0, 512);
    memcpy(page, "RSTR", 4);
    Set16(page + 4, 30);
    Set16(page + 6, 9);
    Set16(page + 30, uint16_t(0x21 + n));  // update-sequence number
    Set32(page + 16, kPage);
    Set32(page + 20, kPage);
    Set16(page + 24, 48);
    Set16(Area(n) + 8, 1);
    Set16(Area(n) + 22, 64);
    Set64(Area(n) + 24, Size());
    Set32(Client(n) + 28, 8);
    memcpy(Client(n) + 32, "N\0T\0F\0S\0", 8);
  }

  void MakeRecordPage(uint32_t n) {
    uint8_t* page = Page(n);
    memset(page, 0, 64);
    memcpy(page, "RCRD", 4);
    Set16(page + 4, 40);
    Set16(page + 6, 9);
    Set16(page + 40, uint16_t(0x100 + n));
    Set64(page + 8, uint64_t(n) * kPage);
  }

  std::vector<uint8_t> bytes_;
  uint32_t pages_;
};

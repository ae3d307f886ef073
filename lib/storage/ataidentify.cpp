/*
 * Decodes a 512-byte IDENTIFY DEVICE block, read as 256 little-endian words through IdentifyWord.
 * It yields the byte-swapped text fields, a plausibility check, the ATA major version, the feature
 * bits, the capacity, the logical sector size and the UDMA modes. Most feature tests first require
 * a minimum major version from word 80, then test bits of the command-set words, and some also
 * reject words that read 0xFFFF. The functions keep no state, only read the buffer, and need all
 * 512 bytes present.
 */
#include "lib/storage/ataidentify.h"

namespace {

int Major(const uint8_t* identify)
{
  return GetAtaMajorVersion(IdentifyWord(identify, 80));
}

bool Bit(uint16_t word, int bit)
{
  return (word >> bit) & 1;
}

// Words that read 0xFFFF come from drives that do not implement them.
bool Reported(uint16_t word)
{
  return word != 0xFFFF;
}

bool TextBytesPlausible(const uint8_t* identify, int firstWord, int count)
{
  // Every byte of the field must be NUL or in 32..122, so a control code or a byte of 200 fails
  // the whole block.
  for (int i = firstWord * 2; i < (firstWord + count) * 2; i++) {
    const uint8_t c = identify[i];
    if (c != 0 && (c < 32 || c > 122))
      return false;
  }
  return true;
}

}  // namespace

uint16_t IdentifyWord(const uint8_t* identify, int index)
{
  // Low byte first: bytes 0x34 then 0x12 at 2*index give 0x1234.
  return static_cast<uint16_t>(identify[index * 2] | identify[index * 2 + 1] << 8);
}

void IdentifyText(const uint8_t* identify, char* out, int firstWord, int count)
{
  for (int i = 0; i < count; i++) {
    const uint16_t word = IdentifyWord(identify, firstWord + i);
    // Each word keeps its first character in the high byte, so stored bytes 'B','A' come out as
    // "AB".
    out[2 * i] = static_cast<char>(word >> 8);
    out[2 * i + 1] = static_cast<char>(word & 0xFF);
  }
  out[2 * count] = '\0';
}

void IdentifyModel(const uint8_t* identify, char out[41])
{
  IdentifyText(identify, out, 27, 20);
}

void IdentifySerial(const uint8_t* identify, char out[21])
{
  IdentifyText(identify, out, 10, 10);
}

void IdentifyFirmware(const uint8_t* identify, char out[9])
{
  IdentifyText(identify, out, 23, 4);
}

bool IsIdentifyPlausible(const uint8_t* identify)
{
  if (!TextBytesPlausible(identify, 10, 10) || !TextBytesPlausible(identify, 27, 20) ||
      !TextBytesPlausible(identify, 23, 4))
    return false;
  // Without the 0xA5 signature in byte 510, the text test alone decides.
  if (identify[510] != 0xA5)
    return true;
  // With the signature, the 8-bit sum of all 512 bytes, including checksum byte 511, must wrap to
  // 0.
  uint8_t sum = 0;
  for (int i = 0; i < 512; i++)
    sum = static_cast<uint8_t>(sum + identify[i]);
  return sum == 0;
}

int GetAtaMajorVersion(uint16_t word80)
{
  if (word80 == 0 || word80 == 0xFFFF)
    return 0;
  // Scans down from bit 14 so the highest set bit wins; e.g. 0x01F0 (bits 4-8) gives 8. Bits 0 and
  // 1 never count, so 0x0003 gives 0.
  for (int bit = 14; bit >= 2; bit--) {
    if (Bit(word80, bit))
      return bit;
  }
  return 0;
}

int IsIdentifySsd(const uint8_t* identify)
{
  return Major(identify) > 7 && IdentifyWord(identify, 217) == 1 ? 1 : 0;
}

const char* AtaMajorVersionName(int major)
{
  switch (major) {
  case 3: return "ATA/ATAPI-3";
  case 4: return "ATA/ATAPI-4";
  case 5: return "ATA/ATAPI-5";
  case 6: return "ATA/ATAPI-6";
  case 7: return "ATA/ATAPI-7";
  case 8: return "ATA8-ACS";
  case 9: return "ACS-2";
  case 10: return "ACS-3";
  default: return "";
  }
}

const char* AtaMinorVersionName(uint16_t word81)
{
  static const struct {
    uint16_t code;
    const char* name;
  } kNames[] = {
      {0x13, "ATA/ATAPI-5 T13 1321D version 3"},
      {0x15, "ATA/ATAPI-5 T13 1321D version 1"},
      {0x16, "ATA/ATAPI-5 published, ANSI INCITS 340-2000"},
      {0x18, "ATA/ATAPI-6 T13 1410D version 0"},
      {0x19, "ATA/ATAPI-6 T13 1410D version 3a"},
      {0x1A, "ATA/ATAPI-7 T13 1532D version 1"},
      {0x1B, "ATA/ATAPI-6 T13 1410D version 2"},
      {0x1C, "ATA/ATAPI-6 T13 1410D version 1"},
      {0x1D, "ATA/ATAPI-7 published ANSI INCITS 397-2005."},
      {0x1E, "ATA/ATAPI-7 T13 1532D version 0"},
      {0x1F, "ACS-3 version 3b"},
      {0x21, "ATA/ATAPI-7 T13 1532D version 4a"},
      {0x22, "ATA/ATAPI-6 published, ANSI INCITS 361-2002"},
      {0x27, "ATA8-ACS version 3c"},
      {0x28, "ATA8-ACS version 6"},
      {0x29, "ATA8-ACS version 4"},
      {0x31, "ASC-2 Revision 2"},
      {0x33, "ATA8-ACS version 3e"},
      {0x39, "ATA8-ACS version 4c"},
      {0x42, "ATA8-ACS version 3f"},
      {0x52, "ATA8-ACS version 3b"},
      {0x6D, "ACS-3 Revision 5"},
      {0x82, "ACS-2 published, ANSI INCITS 482-2012"},
      {0x107, "ATA8-ACS version 2d"},
      {0x110, "ACS-2 Revision 3"},
      {0x11B, "ACS-3 Revision 4"},
  };
  for (const auto& n : kNames) {
    if (n.code == word81)
      return n.name;
  }
  return "";
}

bool IsIdentifyWord93Zero(const uint8_t* identify)
{
  return IdentifyWord(identify, 93) == 0;
}

bool IsSecuritySupported(const uint8_t* identify)
{
  const uint16_t w82 = IdentifyWord(identify, 82);
  return Major(identify) > 2 && Reported(w82) && Bit(w82, 1);
}

bool IsTrimSupported(const uint8_t* identify)
{
  return Major(identify) > 7 && Bit(IdentifyWord(identify, 169), 0);
}

bool IsSmartEnabled(const uint8_t* identify)
{
  const int major = Major(identify);
  // Below major 4, SMART counts as enabled for major 3 alone, with no bit test; majors 0 to 2 give
  // false.
  if (major < 4)
    return major == 3;
  return Bit(IdentifyWord(identify, 82), 0) && Bit(IdentifyWord(identify, 85), 0);
}

bool IsHpaEnabled(const uint8_t* identify)
{
  const uint16_t w82 = IdentifyWord(identify, 82);
  const uint16_t w85 = IdentifyWord(identify, 85);
  return Major(identify) > 3 && Reported(w82) && Reported(w85) && Bit(w82, 10) && Bit(w85, 10);
}

bool IsHpaSecurityExtension(const uint8_t* identify)
{
  return Major(identify) > 4 && Bit(IdentifyWord(identify, 82), 10) && Bit(IdentifyWord(identify, 85), 10) &&
         Bit(IdentifyWord(identify, 83), 8);
}

bool IsLba48Enabled(const uint8_t* identify)
{
  return Major(identify) > 5 && Bit(IdentifyWord(identify, 83), 10) && Bit(IdentifyWord(identify, 86), 10);
}

uint32_t GetLogicalSectorSize(const uint8_t* identify)
{
  if (Major(identify) > 6 && Bit(IdentifyWord(identify, 106), 12)) {
    // Words 117-118 hold the size in 16-bit words, low word first; 2048 words give 4096 bytes.
    const uint32_t words = IdentifyWord(identify, 117) | static_cast<uint32_t>(IdentifyWord(identify, 118)) << 16;
    // A count of 2^31 words or more has no 32-bit size in bytes (doubled it wrapped, to 0 among others).
    if (words != 0 && words <= 0x7FFFFFFFu)
      return words * 2;
  }
  return 512;
}

uint64_t GetLba48SectorCount(const uint8_t* identify)
{
  uint64_t count = 0;
  // Word 103 is shifted in first, so word 100 ends up as the low 16 bits; word 100 = 0x1000 and
  // word 101 = 1 give 0x11000 = 69632.
  for (int i = 103; i >= 100; i--)
    count = count << 16 | IdentifyWord(identify, i);
  return count;
}

uint32_t GetLba28SectorCount(const uint8_t* identify)
{
  return IdentifyWord(identify, 60) | static_cast<uint32_t>(IdentifyWord(identify, 61)) << 16;
}

uint64_t GetIdentifySectorCount(const uint8_t* identify)
{
  // The 28-bit count from words 60-61 is used unless LBA48 is both supported and enabled on a
  // drive of major 6 or above.
  return IsLba48Enabled(identify) ? GetLba48SectorCount(identify) : GetLba28SectorCount(identify);
}

uint8_t GetUdmaMaxSupported(const uint8_t* identify)
{
  const uint16_t w88 = IdentifyWord(identify, 88);
  // 0 or 0xFFFF means nothing is reported and gives 255.
  if (w88 == 0 || w88 == 0xFFFF)
    return 255;
  int run = 0;
  // Counts the run of set bits from bit 0; 0x007F gives a run of 7 and mode 6. With bit 0 clear
  // the run stays 0, and run - 1 converts to 255, the same as no report.
  while (run < 16 && Bit(w88, run))
    run++;
  return static_cast<uint8_t>(run - 1);
}

uint8_t GetUdmaSelected(const uint8_t* identify)
{
  const uint16_t w88 = IdentifyWord(identify, 88);
  // The lowest set bit of the high byte names the mode; 0x207F has bit 13 set and gives 5, and no
  // set bit gives 255.
  for (int bit = 8; bit < 16; bit++) {
    if (Bit(w88, bit))
      return static_cast<uint8_t>(bit - 8);
  }
  return 255;
}

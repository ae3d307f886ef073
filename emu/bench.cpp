// The bench file: what machine the emulator stands in for (format in emu/README.md).
#include "emu/commandkeys.h"
#include "emu/emulator.h"
#include "emu/usb.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace emu {
namespace {

// Strips blanks, tabs and carriage returns from both ends, so an all-blank line becomes empty.
std::string Trim(const std::string& text) {
  size_t b = text.find_first_not_of(" \t\r");
  if (b == std::string::npos) return std::string();
  size_t e = text.find_last_not_of(" \t\r");
  return text.substr(b, e - b + 1);
}

// strtoull with base 0 takes decimal, 0x hex or leading-0 octal. A K, M, G or T suffix in either
// case multiplies by a power of 1024, so "4K" is 4096 and "0x10M" is 16 MiB. Any other trailing
// text fails.
bool ParseNumber(const std::string& text, uint64_t& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  unsigned long long v = strtoull(text.c_str(), &end, 0);
  std::string suffix = Upper(end);
  uint64_t scale = 1;
  if (suffix == "K") scale = 1ull << 10;
  else if (suffix == "M") scale = 1ull << 20;
  else if (suffix == "G") scale = 1ull << 30;
  else if (suffix == "T") scale = 1ull << 40;
  else if (!suffix.empty()) return false;
  // Checked after the suffix, so a bare "K", where strtoull reads no digits, is still refused.
  if (end == text.c_str()) return false;
  value = v * scale;
  return true;
}

// Case-insensitive. On failure the value is left unchanged.
bool ParseFlag(const std::string& text, bool& value) {
  std::string t = Lower(text);
  if (t == "yes" || t == "true" || t == "1") value = true;
  else if (t == "no" || t == "false" || t == "0") value = false;
  else return false;
  return true;
}

// A name maps to its index in the list, so "usb" is 7 (which Finish tests for USBSTOR) and "nvme"
// is 17. Any other text must be a number up to 255.
bool ParseBus(const std::string& text, uint32_t& bus) {
  static const char* const kNames[] = {"unknown", "scsi", "atapi", "ata", "1394", "ssa", "fibre", "usb",
                                       "raid", "iscsi", "sas", "sata", "sd", "mmc", "virtual",
                                       "filebackedvirtual", "spaces", "nvme"};
  for (uint32_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i)
    if (SameText(text, kNames[i])) {
      bus = i;
      return true;
    }
  uint64_t n;
  if (!ParseNumber(text, n) || n > 255) return false;
  bus = static_cast<uint32_t>(n);
  return true;
}

// Whitespace-separated numbers, each read by ParseNumber, are added to the existing set. Repeating
// the key therefore accumulates LBAs, and duplicates collapse.
bool ParseLbaList(const std::string& text, std::set<uint64_t>& lbas) {
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    uint64_t n;
    if (!ParseNumber(word, n)) return false;
    lbas.insert(n);
  }
  return true;
}

// Paths starting with a drive letter or a slash are kept as given. Anything else is appended to
// the folder, which must end in a separator, as LoadBench's does.
std::wstring FullPath(const std::wstring& folder, const std::string& path) {
  std::wstring p = Widen(path);
  bool absolute = (p.size() > 1 && p[1] == L':') || (!p.empty() && (p[0] == L'\\' || p[0] == L'/'));
  return absolute ? p : folder + p;
}

struct Parser {
  // The machine being filled. Sections are appended to it as they are met.
  State& state;
  std::wstring folder;
  std::string error;
  // The 1-based number of the line being read, quoted by Fail in its message.
  int line = 0;

  // Always returns false, so a check can end with return Fail(...).
  bool Fail(const std::string& message) {
    error = "line " + std::to_string(line) + ": " + message;
    return false;
  }

  // Keys not matched here go last to CommandSetKey. It returns a negative value for a bad value of
  // a key it knows, and 0 for a key it does not know.
  bool DiskKey(Disk& d, const std::string& key, const std::string& value) {
    uint64_t n = 0;
    if (key == "image") d.image = FullPath(folder, value);
    else if (key == "sector-size") {
      if (!ParseNumber(value, n) || (n != 512 && n != 4096)) return Fail("sector size must be 512 or 4096");
      // Finish forces a cdrom back to 2048 whatever is given here.
      d.sectorSize = static_cast<uint32_t>(n);
    } else if (key == "bus") {
      if (!ParseBus(value, d.busType)) return Fail("unknown bus " + value);
    } else if (key == "removable") { if (!ParseFlag(value, d.removable)) return Fail("yes or no expected"); }
    else if (key == "size") {
      // A size of 0 leaves LoadBench to take the disk size from the image file.
      if (!ParseNumber(value, d.benchSize)) return Fail("bad size");
    } else if (key == "vendor") d.vendor = value;
    else if (key == "product") d.product = value;
    else if (key == "revision") d.revision = value;
    else if (key == "serial") d.serial = value;
    else if (key == "device-number") {
      if (!ParseNumber(value, n) || n > 999) return Fail("bad device number");
      // If left unset, Finish numbers the disk by its place in the file.
      d.deviceNumber = static_cast<int>(n);
    } else if (key == "friendly-name") d.friendlyName = value;
    else if (key == "driver-key") d.driverKey = value;
    else if (key == "instance-id") d.instanceId = value;
    else if (key == "started") { if (!ParseFlag(value, d.started)) return Fail("yes or no expected"); }
    else if (key == "present") { if (!ParseFlag(value, d.present)) return Fail("yes or no expected"); }
    else if (key == "write-protected") { if (!ParseFlag(value, d.writeProtected)) return Fail("yes or no expected"); }
    else if (key == "length-query-fails") { if (!ParseFlag(value, d.lengthQueryFails)) return Fail("yes or no expected"); }
    else if (key == "read-write-open-refused") { if (!ParseFlag(value, d.readWriteOpenRefused)) return Fail("yes or no expected"); }
    else if (key == "read-errors") { if (!ParseLbaList(value, d.readErrors)) return Fail("bad LBA list"); }
    else if (key == "write-errors") { if (!ParseLbaList(value, d.writeErrors)) return Fail("bad LBA list"); }
    else if (key == "write-rate") { if (!ParseNumber(value, d.writeRate)) return Fail("bad rate"); }
    else if (key == "seek-time") { if (!ParseNumber(value, d.seekMs)) return Fail("bad time"); }
    else if (key == "transfer-rate") { if (!ParseNumber(value, d.transferRate)) return Fail("bad rate"); }
    else if (key == "rpm") { if (!ParseNumber(value, d.rpm) || d.rpm == 0) return Fail("bad rpm"); }
    else if (key == "pace") { if (!ParseFlag(value, d.pace)) return Fail("yes or no expected"); }
    else if (key == "seek-penalty") {
      const std::string p = Lower(value);
      if (p != "auto" && p != "yes" && p != "no" && p != "none") return Fail("auto, yes, no or none expected");
      // Stored lowercased, as one of the four accepted words.
      d.seekPenalty = p;
    } else if (key == "rotation") {
      uint64_t n;
      if (!ParseNumber(value, n) || n > 0xFFFE) return Fail("bad rotation rate");
      d.rotation = static_cast<int>(n);
    }
    else if (key == "scsi-address") {
      unsigned a[4];
      // Port, path, target and LUN, each cut to 8 bits. An all-zero address is later replaced by
      // port deviceNumber+1.
      if (sscanf(value.c_str(), "%u %u %u %u", &a[0], &a[1], &a[2], &a[3]) != 4) return Fail("four numbers expected");
      d.scsiPort = static_cast<uint8_t>(a[0]);
      d.scsiPath = static_cast<uint8_t>(a[1]);
      d.scsiTarget = static_cast<uint8_t>(a[2]);
      d.scsiLun = static_cast<uint8_t>(a[3]);
    } else if (key == "inquiry-code") {
      // Text, or hex bytes after "0x" (an ASMedia bridge shows 05 21 there).
      std::string code = value;
      // Hex digits are read in pairs after "0x", and an odd last digit is dropped: "0x0521" gives
      // bytes 05 21, "0x052" gives 05. The 20-byte limit applies after decoding.
      if (code.size() > 2 && code[0] == '0' && (code[1] == 'x' || code[1] == 'X')) {
        code.clear();
        for (size_t i = 2; i + 1 < value.size() + 1 && i + 2 <= value.size(); i += 2)
          code += char(strtoul(value.substr(i, 2).c_str(), nullptr, 16));
      }
      if (code.size() > 20) return Fail("at most 20 bytes");
      d.inquiryCode = code;
    } else if (key == "inquiry-length") {
      uint64_t n;
      if (!ParseNumber(value, n) || n < 36 || n > 96) return Fail("36 to 96 expected");
      d.inquiryLength = static_cast<uint32_t>(n);
    } else if (key == "bridge") {
      const std::string b = Lower(value);
      if (b != "none" && b != "jmicron" && b != "asmedia" && b != "pl2571" && b != "plx" && b != "sunplus" &&
          b != "symwave" && b != "skyotb")
        return Fail("bridge: none, jmicron, asmedia, pl2571, plx, sunplus, symwave or skyotb");
      // "none" is stored as an empty bridge name.
      d.bridge = b == "none" ? "" : b;
    } else if (key == "bridge-port") {
      uint64_t n;
      if (!ParseNumber(value, n) || (n != 0 && n != 0x10)) return Fail("0 or 0x10 expected");
      d.bridgePort = static_cast<uint8_t>(n);
    } else if (key == "sat") { if (!ParseFlag(value, d.sat)) return Fail("yes or no expected"); }
    else if (key == "model") d.model = value;
    else if (key == "firmware") d.firmware = value;
    else if (key == "ssd") { if (!ParseFlag(value, d.ssd)) return Fail("yes or no expected"); }
    else if (key == "smart-status") {
      if (SameText(value, "good")) d.smartExceeded = false;
      else if (SameText(value, "exceeded")) d.smartExceeded = true;
      else return Fail("good or exceeded expected");
    } else if (key == "dock-bay") {
      uint64_t n;
      if (!ParseNumber(value, n) || n > 255) return Fail("bad bay");
      d.dockBay = static_cast<int>(n);
    } else if (key == "dock-address") {
      uint64_t n;
      if (!ParseNumber(value, n) || n > 255) return Fail("bad address byte");
      d.dockAddress = static_cast<uint8_t>(n);
    } else if (key == "dock") d.dock = value;
    else if (key == "dock-copy-fails") {
      uint64_t n;
      if (!ParseNumber(value, n) || n > 1000000) return Fail("bad copy number");
      d.dockCopyFails = static_cast<int>(n);
    } else if (key == "dock-query") {
      if (value != "fail" && value != "short" && value != "wrong" && value != "good") return Fail("good, fail, short or wrong expected");
      // "good" clears the fault. The other three words are stored as given, case-sensitive.
      d.dockQueryFault = value == "good" ? "" : value;
    } else if (key == "dock-mode-fails") { if (!ParseFlag(value, d.dockModeFails)) return Fail("yes or no expected"); }
    else {
      std::string message;
      const int known = CommandSetKey(d, key, value, message);
      if (known < 0) return Fail(key + ": " + message);
      if (known == 0) return Fail("unknown disk key " + key);
    }
    return true;
  }

  // Matches the disk name case-insensitively, so the disk's section must come earlier in the file.
  bool AddExtent(Volume& v, const std::string& diskName, uint64_t offset, uint64_t length) {
    Disk* disk = nullptr;
    for (auto& d : state.disks)
      if (SameText(d->name, diskName)) disk = d.get();
    if (!disk) return Fail("no disk named " + diskName);
    v.extents.push_back({disk, offset, length});
    return true;
  }

  // A volume is built one of two ways. Either one disk line, optionally narrowed by offset and
  // length, or any number of extent lines, each naming a disk, an offset and a length. A disk line
  // after any extent fails.
  bool VolumeKey(Volume& v, const std::string& key, const std::string& value) {
    uint64_t n = 0;
    if (key == "disk") {
      if (!v.extents.empty()) return Fail("disk given twice");
      return AddExtent(v, value, 0, 0);
    } else if (key == "offset" || key == "length") {
      if (v.extents.size() != 1) return Fail(key + " needs one disk line before it");
      if (!ParseNumber(value, n)) return Fail("bad number");
      (key == "offset" ? v.extents[0].offset : v.extents[0].length) = n;
    } else if (key == "extent") {
      std::istringstream in(value);
      std::string disk, offset, length;
      uint64_t o, l;
      if (!(in >> disk >> offset >> length) || !ParseNumber(offset, o) || !ParseNumber(length, l))
        return Fail("extent needs a disk, an offset and a length");
      return AddExtent(v, disk, o, l);
    } else if (key == "guid") {
      // Only the length of 38 and the leading brace are checked. The text is lowercased and
      // wrapped as \\?\Volume{...}\.
      if (value.size() != 38 || value[0] != '{') return Fail("guid must look like {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}");
      v.guidName = "\\\\?\\Volume" + Lower(value) + "\\";
    } else if (key == "letter") {
      if (value.size() != 1 || !isalpha(static_cast<unsigned char>(value[0]))) return Fail("one letter expected");
      v.letter = static_cast<char>(toupper(static_cast<unsigned char>(value[0])));
    } else if (key == "file-system") v.fileSystem = value;
    else if (key == "label") v.label = value;
    else if (key == "serial") {
      if (!ParseNumber(value, n) || n > 0xFFFFFFFFull) return Fail("bad serial number");
      v.serialNumber = static_cast<uint32_t>(n);
    } else if (key == "free") {
      // "image" sets freeFromImage and leaves freeBytes as it was.
      if (value == "image") v.freeFromImage = true;
      else if (!ParseNumber(value, n)) return Fail("bad number");
      else v.freeBytes = n;
    } else if (key == "mounted") { if (!ParseFlag(value, v.mounted)) return Fail("yes or no expected"); }
    else if (key == "lock-busy") {
      // "always" is stored as -1. A count is kept as given, up to one million.
      if (value == "always") v.lockBusy = -1;
      else if (!ParseNumber(value, n) || n > 1000000) return Fail("a count or always expected");
      else v.lockBusy = static_cast<int>(n);
    } else if (key == "available") {
      if (!ParseNumber(value, n)) return Fail("bad number");
      v.availableBytes = static_cast<int64_t>(n);
    } else if (key == "media") { if (!ParseFlag(value, v.media)) return Fail("yes or no expected"); }
    else if (key == "present") { if (!ParseFlag(value, v.present)) return Fail("yes or no expected"); }
    else if (key == "started") { if (!ParseFlag(value, v.started)) return Fail("yes or no expected"); }
    else if (key == "probe") { if (!ParseFlag(value, v.probe)) return Fail("yes or no expected"); }
    else return Fail("unknown volume key " + key);
    return true;
  }

  // A section header clears all four targets, so key lines before the first header are global
  // keys. A disk, volume, class or USB section then takes every key line until the next header.
  bool Parse(const std::string& text) {
    std::istringstream in(text);
    std::string raw;
    Disk* disk = nullptr;
    Volume* volume = nullptr;
    ClassKeyValues* classKey = nullptr;
    UsbNode* usb = nullptr;
    while (std::getline(in, raw)) {
      ++line;
      std::string s = Trim(raw);
      // Lines starting with # or ; are comments, checked after trimming.
      if (s.empty() || s[0] == '#' || s[0] == ';') continue;
      if (s[0] == '[') {
        if (s.back() != ']') return Fail("section header without ]");
        std::istringstream h(s.substr(1, s.size() - 2));
        std::string kind, name;
        // Only the first two words of a header count, and any further words are ignored.
        h >> kind >> name;
        kind = Lower(kind);
        disk = nullptr;
        volume = nullptr;
        classKey = nullptr;
        usb = nullptr;
        if (name.empty()) return Fail("section without a name");
        if (kind == "disk" || kind == "cdrom") {
          for (auto& d : state.disks)
            if (SameText(d->name, name)) return Fail("two disks named " + name);
          state.disks.push_back(std::make_unique<Disk>());
          disk = state.disks.back().get();
          disk->name = name;
          disk->deviceClass = kind == "cdrom" ? DeviceClass::Cdrom : DeviceClass::Disk;
          // Cdrom sections start at 2048-byte sectors.
          if (kind == "cdrom") disk->sectorSize = 2048;
        } else if (kind == "volume") {
          state.volumes.push_back(std::make_unique<Volume>());
          volume = state.volumes.back().get();
          volume->name = name;
        } else if (kind == "class") {
          name = Lower(name);
          if (name != "disk" && name != "cdrom" && name != "volume") return Fail("class is disk, cdrom or volume");
          // The map entry is created on first mention, and a repeated class section edits the same
          // entry.
          classKey = &state.classKeys[name];
        } else if (!(usb = AddUsbNode(state, kind, name))) {
          return Fail("unknown section " + kind);
        }
        continue;
      }
      // Split at the first '=', so values may contain '='. Keys are lowercased, while values keep
      // their case.
      size_t eq = s.find('=');
      if (eq == std::string::npos) return Fail("key = value expected");
      std::string key = Lower(Trim(s.substr(0, eq)));
      std::string value = Trim(s.substr(eq + 1));
      if (disk) {
        if (!DiskKey(*disk, key, value)) return false;
      } else if (volume) {
        if (!VolumeKey(*volume, key, value)) return false;
      } else if (usb) {
        std::string message;
        if (!UsbNodeKey(*usb, key, value, message)) return Fail(message);
      } else if (classKey) {
        if (key == "upper-filters") classKey->upperFilters = value;
        else if (key == "lower-filters") classKey->lowerFilters = value;
        else return Fail("unknown class key " + key);
      } else if (key == "trace") {
        state.tracePath = FullPath(folder, value);
      } else if (key == "model-file") {
        state.modelPath = FullPath(folder, value);
      } else if (key == "control") {
        state.controlPath = FullPath(folder, value);
      } else if (key == "mount-control") {
        state.mountControl = FullPath(folder, value);
      } else if (key == "ram-cache-driver") {
        if (!ParseFlag(value, state.ramCacheDriver)) return Fail("yes or no expected");
      } else if (key == "device-open-driver") {
        if (!ParseFlag(value, state.deviceOpenDriver)) return Fail("yes or no expected");
      } else if (key == "full-file") {
        // The name may contain blanks: the last blank separates it from the byte count. The count
        // is read with base 0 and takes no K/M/G suffix.
        const size_t blank = value.rfind(' ');
        if (blank == std::string::npos || blank == 0) return Fail("NAME BYTES expected");
        state.fullFileName = value.substr(0, blank);
        state.fullFileBytes = strtoull(value.c_str() + blank + 1, nullptr, 0);
      } else {
        return Fail("unknown key " + key);
      }
    }
    // Runs after every line is read, so the defaults see the whole file.
    return Finish();
  }

  // Defaults, numbering and the images.
  bool Finish() {
    line = 0;
    // Device-instance numbers follow file order: disks from 0x100, volumes from 0x200.
    DWORD nextDevInst = 0x100;
    int index = 0;
    std::set<int> numbers;
    for (auto& d : state.disks) {
      if (d->image.empty()) return Fail("disk " + d->name + " has no image");
      if (d->deviceClass == DeviceClass::Cdrom) d->sectorSize = 2048;
      FinishCommandSets(*d);
      // The default is the disk's index. For example, disk A left unset and disk B given
      // device-number 0 both get 0, and B fails here.
      if (d->deviceNumber < 0) d->deviceNumber = index;
      if (!numbers.insert(d->deviceNumber).second) return Fail("two disks with device number " + std::to_string(d->deviceNumber));
      if (d->vendor.empty()) d->vendor = "EMU";
      if (d->product.empty()) d->product = "DISK " + d->name;
      if (d->revision.empty()) d->revision = "1.00";
      // Default serials are EMU0, EMU1 and so on, by index.
      if (d->serial.empty()) d->serial = "EMU" + std::to_string(index);
      if (d->friendlyName.empty()) d->friendlyName = d->vendor + " " + d->product;
      if (d->instanceId.empty()) {
        // With default fields, the first disk named a gives
        // SCSI\DISK&VEN_EMU&PROD_DISK_A&REV_1.00\EMU0&0, after blanks become underscores and the
        // text is uppercased.
        std::string bus = d->busType == 7 ? "USBSTOR" : "SCSI";
        std::string cls = d->deviceClass == DeviceClass::Cdrom ? "CDROM" : "DISK";
        std::string id = bus + "\\" + cls + "&VEN_" + d->vendor + "&PROD_" + d->product + "&REV_" + d->revision +
                         "\\" + d->serial + "&0";
        for (char& c : id)
          if (c == ' ') c = '_';
        d->instanceId = Upper(id);
      }
      if (d->driverKey.empty()) {
        char key[64];
        // The setup class GUID text, a backslash and the four-digit disk index.
        snprintf(key, sizeof key, "%s\\%04d", GuidText(d->SetupClass()).c_str(), index);
        d->driverKey = key;
      }
      if (d->scsiPort == 0 && d->scsiPath == 0 && d->scsiTarget == 0 && d->scsiLun == 0)
        d->scsiPort = static_cast<uint8_t>(d->deviceNumber + 1);
      d->devInst = nextDevInst++;
      ++index;
    }
    nextDevInst = 0x200;
    index = 0;
    for (auto& v : state.volumes) {
      if (v->extents.empty()) return Fail("volume " + v->name + " has no disk");
      if (v->guidName.empty()) {
        char guid[40];
        // The last GUID group is index+1 in 12 hex digits, so the first volume gets
        // {e3000000-0000-0000-0000-000000000001}.
        snprintf(guid, sizeof guid, "{e3000000-0000-0000-0000-%012x}", index + 1);
        v->guidName = std::string("\\\\?\\Volume") + guid + "\\";
      }
      if (v->letter) {
        // Every other volume is compared, so the error names the first volume of a clashing pair
        // in file order.
        for (auto& other : state.volumes)
          if (other.get() != v.get() && other->letter == v->letter) return Fail("two volumes with letter " + std::string(1, v->letter));
      }
      // A serial of 0 counts as unset and becomes 0x5A000000 plus the volume's index.
      if (!v->serialNumber) v->serialNumber = 0x5A000000u + index;
      // Volume numbers are 1-based in file order.
      v->number = index + 1;
      v->instanceId = "STORAGE\\VOLUME\\" + Upper(v->name);
      v->devInst = nextDevInst++;
      ++index;
    }
    std::string message;
    // Runs after disks and volumes have their final numbers.
    if (!FinishUsb(state, message)) return Fail(message);
    return true;
  }
};

}  // namespace

bool ParseBenchNumber(const std::string& text, uint64_t& value) { return ParseNumber(text, value); }

// Fills the given state in place. On failure, whatever sections were read before the bad line stay
// in it.
bool ParseBench(const std::string& text, const std::wstring& folder, State& state, std::string& error) {
  Parser parser{state, folder, std::string(), 0};
  if (!parser.Parse(text)) {
    error = parser.error;
    return false;
  }
  return true;
}

// Reads the whole bench file, parses it into the global machine, then opens every disk image and
// settles disk sizes and volume extents.
bool LoadBench(const std::wstring& path, std::string& error) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    error = "cannot open the bench file, error " + std::to_string(GetLastError());
    return false;
  }
  std::string text;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(f, chunk, sizeof chunk, &got, nullptr) && got) text.append(chunk, got);
  CloseHandle(f);

  std::wstring folder = path;
  size_t slash = folder.find_last_of(L"\\/");
  // The folder keeps its trailing separator. With no separator in the path it is empty, so
  // relative images resolve against the current directory.
  folder = slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash + 1);

  State& state = Machine();
  state.benchFolder = folder;
  if (!ParseBench(text, folder, state, error)) return false;

  for (auto& d : state.disks) {
    // Write-protected disks are opened for reading only. Both sharing modes let other handles open
    // the image too.
    DWORD access = GENERIC_READ | (d->writeProtected ? 0 : GENERIC_WRITE);
    d->file = CreateFileW(d->image.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (d->file == INVALID_HANDLE_VALUE) {
      error = "disk " + d->name + ": cannot open its image " + Narrow(d->image) + ", error " + std::to_string(GetLastError());
      return false;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(d->file, &size)) {
      error = "disk " + d->name + ": cannot read the image size";
      return false;
    }
    d->imageSize = static_cast<uint64_t>(size.QuadPart);
    // Rounded down to whole sectors. For example, a size of 1000000 on 512-byte sectors gives
    // 999936.
    d->size = (d->benchSize ? d->benchSize : d->imageSize) / d->sectorSize * d->sectorSize;
  }
  for (auto& v : state.volumes) {
    for (Extent& e : v->extents) {
      // A single extent of length 0 runs from its offset to the end of the disk, or is 0 if the
      // offset lies past the end. Zero lengths in multi-extent volumes are kept as they are.
      if (e.length == 0 && v->extents.size() == 1) e.length = e.disk->size > e.offset ? e.disk->size - e.offset : 0;
      // Each extent must start and end on a sector boundary and lie inside the disk's rounded
      // size.
      if (e.offset % e.disk->sectorSize || e.length % e.disk->sectorSize || e.offset + e.length > e.disk->size) {
        error = "volume " + v->name + ": an extent is not whole sectors inside disk " + e.disk->name;
        return false;
      }
    }
  }
  return true;
}

}  // namespace emu

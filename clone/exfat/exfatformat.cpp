#include "clone/exfat/exfatformat.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>

#include "lib/base/lebytes.h"

namespace {

uint64_t ClustersFor(uint64_t bytes, uint32_t clusterBytes)
{
  return (bytes + clusterBytes - 1) / clusterBytes;
}

bool IsInUse(uint8_t type)
{
  return (type & exfat::kInUse) != 0;
}

bool IsSecondary(uint8_t type)
{
  return (type & exfat::kSecondary) != 0;
}

// Builds a run list cluster by cluster and notices a cluster met twice (a chain that loops).
class ChainBuilder {
public:
  ~ChainBuilder() { FreeRunList(list_); }
  bool Start()
  {
    list_ = AllocateRunList(capacity_);
    return list_ != nullptr;
  }
  // False when the cluster was met before or the list cannot grow.
  bool Add(uint32_t cluster)
  {
    auto it = seen_.upper_bound(cluster);
    if (it != seen_.begin() && cluster < std::prev(it)->second)
      return false;
    if (last_ != seen_.end() && last_->second == cluster) {
      last_->second++;
    } else {
      last_ = seen_.emplace(cluster, cluster + 1).first;
    }
    if (list_->runCount > 0 &&
        list_->runs[list_->runCount - 1].startCluster + list_->runs[list_->runCount - 1].clusterCount == cluster) {
      list_->runs[list_->runCount - 1].clusterCount++;
    } else {
      const ClusterRun run = {1, cluster};
      if (!AppendRuns(&list_, &capacity_, &run, 1))
        return false;
    }
    list_->totalClusters++;
    return true;
  }
  uint64_t Clusters() const { return list_->totalClusters; }
  ClusterRunList* Release()
  {
    ClusterRunList* l = list_;
    list_ = nullptr;
    return l;
  }

private:
  ClusterRunList* list_ = nullptr;
  uint32_t capacity_ = 8;
  std::map<uint32_t, uint64_t> seen_; // runs met so far: first cluster -> one past the last
  std::map<uint32_t, uint64_t>::iterator last_ = seen_.end();
};

// Walks at most `limit` clusters from first; stops early at the end of the chain (reported in `ended`).
ClusterRunList* Walk(const ExFatTable& t, uint32_t highest, uint32_t first, uint64_t limit, bool* ended)
{
  *ended = false;
  if (first < kExFatFirstCluster || first > highest)
    return nullptr;
  ChainBuilder chain;
  if (!chain.Start())
    return nullptr;
  uint32_t cluster = first;
  for (uint64_t n = 0; n < limit; n++) {
    if (!chain.Add(cluster))
      return nullptr;
    // Even the last cluster a stream needs must be in use: a free or bad entry there is damage.
    const uint32_t next = t.Get(cluster);
    if (next == kExFatEndOfChain) {
      *ended = true;
      break;
    }
    if (next < kExFatFirstCluster || next > highest)
      return nullptr;
    cluster = next;
  }
  return chain.Release();
}

} // namespace

uint32_t ExFatTable::Get(uint32_t cluster) const
{
  if (bytes == nullptr || uint64_t(cluster) >= Entries())
    return 0;
  return Get32(bytes + uint64_t(cluster) * 4);
}

bool ExFatTable::Set(uint32_t cluster, uint32_t value)
{
  if (bytes == nullptr || uint64_t(cluster) >= Entries())
    return false;
  Set32(bytes + uint64_t(cluster) * 4, value);
  return true;
}

void InitExFatStart(ExFatTable& t)
{
  t.Set(0, 0xFFFFFFF8);
  t.Set(1, 0xFFFFFFFF);
}

bool IsExFatStart(const ExFatTable& t)
{
  return t.Entries() >= 2 && t.Get(0) == 0xFFFFFFF8 && t.Get(1) == 0xFFFFFFFF;
}

ClusterRunList* ExFatChainToRunList(const ExFatTable& t, uint32_t highest, uint32_t first, uint64_t dataLength,
                                    uint32_t clusterBytes)
{
  if (dataLength == 0 || clusterBytes == 0)
    return nullptr;
  const uint64_t needed = ClustersFor(dataLength, clusterBytes);
  if (needed > highest)
    return nullptr;
  bool ended = false;
  ClusterRunList* list = Walk(t, highest, first, needed, &ended);
  if (list == nullptr)
    return nullptr;
  if (list->totalClusters < needed) {
    FreeRunList(list);
    return nullptr;
  }
  list->totalBytes = dataLength;
  return list;
}

ClusterRunList* ExFatContiguousRunList(uint32_t highest, uint32_t first, uint64_t dataLength, uint32_t clusterBytes)
{
  if (dataLength == 0 || clusterBytes == 0 || first < kExFatFirstCluster)
    return nullptr;
  const uint64_t count = ClustersFor(dataLength, clusterBytes);
  if (count > highest || uint64_t(first) + count - 1 > highest)
    return nullptr;
  ClusterRunList* list = AllocateRunList(1);
  if (list == nullptr)
    return nullptr;
  list->runCount = 1;
  list->runs[0] = {count, first};
  list->totalClusters = count;
  list->totalBytes = dataLength;
  return list;
}

ClusterRunList* ExFatWholeChain(const ExFatTable& t, uint32_t highest, uint32_t first, uint32_t clusterBytes)
{
  bool ended = false;
  ClusterRunList* list = Walk(t, highest, first, uint64_t(highest), &ended);
  if (list == nullptr)
    return nullptr;
  if (!ended) {
    FreeRunList(list);
    return nullptr;
  }
  list->totalBytes = list->totalClusters * clusterBytes;
  return list;
}

void ExFatFreeChain(ExFatTable& t, uint32_t first)
{
  uint32_t cluster = first;
  for (uint64_t n = 0; n < t.Entries() && cluster >= kExFatFirstCluster && cluster < t.Entries(); n++) {
    const uint32_t next = t.Get(cluster);
    t.Set(cluster, 0);
    if (next == kExFatEndOfChain)
      break;
    cluster = next;
  }
}

uint32_t ExFatAllocateChain(ExFatTable& t, uint32_t entries, uint32_t wanted)
{
  entries = uint32_t(std::min<uint64_t>(entries, t.Entries()));
  uint32_t first = 0, last = 0, got = 0;
  for (uint32_t c = kExFatFirstCluster; c < entries && got < wanted; c++) {
    if (t.Get(c) != 0)
      continue;
    if (got == 0)
      first = c;
    else
      t.Set(last, c);
    t.Set(c, kExFatEndOfChain);
    last = c;
    got++;
  }
  if (got < wanted) {
    if (got != 0)
      ExFatFreeChain(t, first);
    return 0;
  }
  return first;
}

namespace {

// Whether the chain from first ends at an end mark after clusters of the table only, within as many
// steps as the table has entries (more can only be a loop).
bool IsSoundChain(const ExFatTable& t, uint32_t first)
{
  if (first < kExFatFirstCluster || first >= t.Entries())
    return false;
  uint32_t cluster = first;
  for (uint64_t n = 1; n <= t.Entries(); n++) {
    const uint32_t next = t.Get(cluster);
    if (next == kExFatEndOfChain)
      return true;
    if (next < kExFatFirstCluster || next >= t.Entries())
      return false;
    cluster = next;
  }
  return false;
}

} // namespace

bool ExFatResizeChain(ExFatTable& t, uint32_t first, uint32_t entries, uint32_t newLength)
{
  // A damaged chain is left alone: cutting one that loops back would free the clusters it keeps.
  if (newLength == 0 || !IsSoundChain(t, first))
    return false;
  uint32_t cluster = first;
  uint32_t length = 1;
  while (length < newLength) {
    const uint32_t next = t.Get(cluster);
    if (next == kExFatEndOfChain)
      break;
    if (next < kExFatFirstCluster || next >= t.Entries() || length > t.Entries())
      return false;
    cluster = next;
    length++;
  }
  if (length == newLength) {
    const uint32_t rest = t.Get(cluster);
    t.Set(cluster, kExFatEndOfChain);
    if (rest != kExFatEndOfChain)
      ExFatFreeChain(t, rest);
    return true;
  }
  const uint32_t more = ExFatAllocateChain(t, entries, newLength - length);
  if (more == 0)
    return false;
  t.Set(cluster, more);
  return true;
}

uint32_t ExFatEntrySetLength(const uint8_t* entry, uint64_t bytesLeft)
{
  if (bytesLeft < kExFatEntryBytes)
    return 0;
  const uint8_t type = entry[0];
  uint64_t length = kExFatEntryBytes;
  if (IsInUse(type) && !IsSecondary(type)) {
    while (length + kExFatEntryBytes <= bytesLeft) {
      const uint8_t next = entry[length];
      if (!IsInUse(next) || !IsSecondary(next))
        break;
      length += kExFatEntryBytes;
    }
  }
  return uint32_t(length);
}

uint16_t ExFatChecksum16(const uint8_t* bytes, uint32_t length, const size_t* skip, size_t skipCount)
{
  uint16_t sum = 0;
  for (uint32_t i = 0; i < length; i++) {
    if (std::find(skip, skip + skipCount, size_t(i)) != skip + skipCount)
      continue;
    sum = uint16_t(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + bytes[i]);
  }
  return sum;
}

uint16_t ExFatSetChecksum(const uint8_t* set, uint32_t bytes)
{
  static const size_t skip[] = {exfat::kSetChecksum, exfat::kSetChecksum + 1};
  return ExFatChecksum16(set, bytes, skip, 2);
}

void StampExFatSetChecksum(uint8_t* set)
{
  const uint32_t bytes = (uint32_t(set[exfat::kSecondaryCount]) + 1) * kExFatEntryBytes;
  Set16(set + exfat::kSetChecksum, ExFatSetChecksum(set, bytes));
}

uint32_t ExFatBootChecksum(const uint8_t* region, uint32_t bytesPerSector)
{
  uint32_t sum = 0;
  for (uint32_t i = 0; i < 11 * bytesPerSector; i++) {
    if (i == exfat::kVolumeFlags || i == exfat::kVolumeFlags + 1 || i == exfat::kPercentInUse)
      continue;
    sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + region[i];
  }
  return sum;
}

uint32_t ExFatTableChecksum(const uint8_t* table, uint64_t length)
{
  uint32_t sum = 0;
  for (uint64_t i = 0; i < length; i++)
    sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + table[i];
  return sum;
}

const wchar_t* ExFatSetDamage(const uint8_t* set, uint32_t length)
{
  const uint32_t secondaries = set[exfat::kSecondaryCount];
  if (secondaries < 2)
    return L"secondary count out of range";
  if (length != (secondaries + 1) * kExFatEntryBytes)
    return L"secondary count does not match its entries";
  const uint8_t* stream = ExFatStream(set);
  if (stream[0] != exfat::kStream)
    return L"no stream extension";
  const uint32_t nameUnits = stream[exfat::kNameLength];
  const uint32_t nameEntries = secondaries - 1;
  if (nameUnits == 0 || ClustersFor(nameUnits, kExFatNameUnitsPerEntry) > nameEntries)
    return L"name length does not match its entries";
  for (uint32_t i = 0; i < ClustersFor(nameUnits, kExFatNameUnitsPerEntry); i++)
    if (set[(i + 2) * kExFatEntryBytes] != exfat::kName)
      return L"name entry missing";
  if (Get64(stream + exfat::kValidDataLength) > Get64(stream + exfat::kDataLength))
    return L"valid data length beyond data length";
  if (Get16(set + exfat::kSetChecksum) != ExFatSetChecksum(set, length))
    return L"set checksum";
  return nullptr;
}

uint32_t ExFatSetName(const uint8_t* set, uint32_t length, wchar_t* name, uint32_t capacity)
{
  if (capacity == 0)
    return 0;
  name[0] = 0;
  if (length < 2 * kExFatEntryBytes || ExFatStream(set)[0] != exfat::kStream)
    return 0;
  const uint32_t units = ExFatStream(set)[exfat::kNameLength];
  uint32_t n = 0;
  for (uint32_t at = 2 * kExFatEntryBytes; at + kExFatEntryBytes <= length && n < units; at += kExFatEntryBytes) {
    if (set[at] != exfat::kName)
      break;
    for (uint32_t i = 0; i < kExFatNameUnitsPerEntry && n < units && n + 1 < capacity; i++)
      name[n++] = wchar_t(Get16(set + at + 2 + 2 * i));
    if (n + 1 >= capacity)
      break;
  }
  // A name with fewer units than it claims is not this set's name.
  if (n < units) {
    name[0] = 0;
    return 0;
  }
  name[n] = 0;
  return n;
}

int64_t FindExFatEntry(const uint8_t* folder, uint32_t bytes, uint8_t type)
{
  for (uint32_t at = 0; at + kExFatEntryBytes <= bytes; at += kExFatEntryBytes) {
    if (folder[at] == exfat::kEndOfDirectory)
      break;
    if (folder[at] == type)
      return at;
  }
  return -1;
}

bool MakeExFatLabelEntry(const wchar_t* label, uint8_t entry[kExFatEntryBytes])
{
  std::memset(entry, 0, kExFatEntryBytes);
  size_t n = 0;
  while (label != nullptr && label[n] != 0)
    n++;
  while (n > 0 && label[n - 1] == L' ')
    n--;
  n = std::min<size_t>(n, kExFatLabelUnits);
  if (n == 0)
    return false;
  entry[0] = exfat::kLabel;
  entry[1] = uint8_t(n);
  for (size_t i = 0; i < n; i++)
    Set16(entry + 2 + 2 * i, uint16_t(label[i]));
  return true;
}

uint64_t CountExFatBitmapClusters(const uint8_t* bitmap, uint64_t clusterCount)
{
  uint64_t used = 0;
  for (uint64_t i = 0; i < clusterCount; i++)
    used += (bitmap[i / 8] >> (i % 8)) & 1;
  return used;
}

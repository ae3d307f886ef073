/*
 * Converts between NTFS mapping-pair bytes and ClusterRunList arrays, and maps a stream's VCN to
 * its LCN. Each run starts with a header byte whose low nibble is the size of the length field and
 * whose high nibble is the size of the offset field. Offsets are signed deltas from the previous
 * real run's LCN; a sparse run has no offset and leaves that running LCN alone. Decoding is done
 * twice, once with a null list to count the runs and once to fill a list allocated for that count.
 * Encoding first measures its output with NtfsEncodedRunsLength, then writes.
 */
#include "clone/ntfs/ntfsdataruns.h"

#include <cstring>

#include "clone/ntfs/ntfslog.h"
#include "clone/ntfs/ntfsrecord.h"


namespace {

// Reads size little-endian bytes and sign-extends from the top bit of the last byte when size is
// below 8, so the single byte 0xFF gives -1 and 0x7F gives 127; size must be at least 1.
int64_t ReadSigned(const uint8_t* p, unsigned size) {
  uint64_t v = 0;
  for (unsigned i = 0; i < size; ++i) v |= uint64_t(p[i]) << (8 * i);
  if (size < 8 && (p[size - 1] & 0x80)) v |= ~uint64_t(0) << (8 * size);
  return int64_t(v);
}

// Shortest two's-complement little-endian form.
unsigned SignedSize(int64_t v) {
  // Run lengths are encoded as signed values too, so 127 fits one byte but 128 needs two, since a
  // lone 0x80 would read back as -128.
  unsigned size = 1;
  while (size < 8) {
    int64_t low = -(int64_t(1) << (8 * size - 1));
    int64_t high = (int64_t(1) << (8 * size - 1)) - 1;
    if (v >= low && v <= high) break;
    ++size;
  }
  return size;
}

// Stores the low size bytes of v; the bytes above them are dropped, so size must come from
// SignedSize.
unsigned WriteSigned(uint8_t* out, int64_t v, unsigned size) {
  for (unsigned i = 0; i < size; ++i) out[i] = uint8_t(uint64_t(v) >> (8 * i));
  return size;
}

}  // namespace

// vcn is the next VCN the runs must cover and lcn is the running absolute cluster the deltas are
// added to. Running out of bytes before a 0 header counts as damage.
uint32_t NtfsDecodeDataRuns(ClusterRunList* list, const uint8_t* bytes, uint32_t length, uint64_t firstVcn,
                            uint64_t lastVcn) {
  uint64_t vcn = firstVcn;
  int64_t lcn = 0;
  uint32_t count = 0;
  uint32_t pos = 0;
  for (;;) {
    if (pos >= length) return 0;
    uint8_t header = bytes[pos++];
    // The terminator is accepted only when the runs cover firstVcn..lastVcn exactly: with 0..9,
    // runs of 4 and 6 clusters end at vcn 10 and give 2.
    if (header == 0) return vcn == lastVcn + 1 ? count : 0;
    unsigned lengthSize = header & 0x0F;
    unsigned offsetSize = header >> 4;
    if (lengthSize == 0 || lengthSize > 8 || offsetSize > 8) return 0;
    if (uint64_t(pos) + lengthSize + offsetSize > length) return 0;
    int64_t clusters = ReadSigned(bytes + pos, lengthSize);
    pos += lengthSize;
    if (clusters <= 0) return 0;
    // An offset size of 0 marks a sparse run, which keeps the hole marker as its start.
    uint64_t start = kSparseRunStart;
    if (offsetSize) {
      int64_t delta = ReadSigned(bytes + pos, offsetSize);
      pos += offsetSize;
      // A negative LCN would alias the hole marker or a cluster far off the volume.
      if ((delta > 0 && lcn > INT64_MAX - delta) || lcn + delta < 0) return 0;
      lcn += delta;
      start = uint64_t(lcn);
    }
    // Comparing with the room left (lastVcn + 1 - vcn) keeps a huge length from wrapping vcn. When
    // vcn is already past lastVcn + 1, that room wraps to a large value and the second test
    // rejects it.
    if (uint64_t(clusters) > lastVcn + 1 - vcn || vcn > lastVcn + 1) return 0;
    vcn += uint64_t(clusters);
    // No bound check here: the list must have been allocated with at least runCount plus the count
    // from a null-list pass.
    if (list) {
      list->runs[list->runCount].clusterCount = uint64_t(clusters);
      list->runs[list->runCount].startCluster = start;
      ++list->runCount;
      list->totalClusters += uint64_t(clusters);
    }
    ++count;
  }
}

// Starts at 1 for the terminating 0 byte; a sparse run costs only its header and length bytes.
uint32_t NtfsEncodedRunsLength(const ClusterRunList* list) {
  uint32_t length = 1;
  int64_t previous = 0;
  for (uint32_t i = 0; list && i < list->runCount; ++i) {
    const ClusterRun& run = list->runs[i];
    length += 1 + SignedSize(int64_t(run.clusterCount));
    if (!IsSparseRun(run)) {
      length += SignedSize(int64_t(run.startCluster) - previous);
      previous = int64_t(run.startCluster);
    }
  }
  return length;
}

// A first run of 16 clusters at LCN 0x1000 is written as 21 10 00 10, and the terminating 0 makes
// 5 bytes. Deltas follow the same previous-LCN rule as NtfsEncodedRunsLength, so the measured
// length matches the bytes written.
uint32_t NtfsEncodeDataRuns(const ClusterRunList* list, uint8_t* out, uint32_t capacity) {
  uint32_t length = NtfsEncodedRunsLength(list);
  if (length > capacity) return 0;
  uint32_t pos = 0;
  int64_t previous = 0;
  for (uint32_t i = 0; list && i < list->runCount; ++i) {
    const ClusterRun& run = list->runs[i];
    unsigned lengthSize = SignedSize(int64_t(run.clusterCount));
    unsigned offsetSize = 0;
    int64_t delta = 0;
    if (!IsSparseRun(run)) {
      delta = int64_t(run.startCluster) - previous;
      offsetSize = SignedSize(delta);
      previous = int64_t(run.startCluster);
    }
    out[pos++] = uint8_t((offsetSize << 4) | lengthSize);
    pos += WriteSigned(out + pos, int64_t(run.clusterCount), lengthSize);
    pos += WriteSigned(out + pos, delta, offsetSize);
  }
  out[pos++] = 0;
  return pos;
}

// The runs are written at the attribute's own runs offset. After they are written, the padding up
// to the next multiple of 8 is zeroed: offset 64 and 5 run bytes give a length of 72, with 3 zero
// bytes.
bool NtfsSetAttributeRuns(const ClusterRunList* list, uint8_t* attribute, uint32_t room) {
  uint32_t offset = AttrRunsOffset(attribute);
  if (offset >= room) return false;
  uint32_t length = NtfsEncodeDataRuns(list, attribute + offset, room - offset);
  if (length == 0 || NtfsAlign8(offset + length) > room) return false;
  memset(attribute + offset + length, 0, NtfsAlign8(offset + length) - offset - length);
  Set32(attribute + ntfsattr::kLength, NtfsAlign8(offset + length));
  return true;
}

// clusterBytes must be nonzero. A byteSize of 5000 with 4096-byte clusters gives 2 clusters and an
// allocated size of 8192. A byteSize of 0 gives a list with no run, and clusters - 1 wraps to the
// largest uint64_t value for the highest VCN.
bool NtfsMakeSingleRunAttribute(uint8_t* attribute, uint32_t room, uint32_t clusterBytes, uint64_t startCluster,
                                uint64_t byteSize) {
  uint64_t clusters = (byteSize + clusterBytes - 1) / clusterBytes;
  ClusterRunList* one = AllocateRunList(1);
  if (!one) return false;
  one->runCount = clusters ? 1 : 0;
  one->totalClusters = clusters;
  one->runs[0].clusterCount = clusters;
  one->runs[0].startCluster = startCluster;
  bool fits = NtfsSetAttributeRuns(one, attribute, room);
  FreeRunList(one);
  if (!fits) return false;
  Set64(attribute + ntfsattr::kLowestVcn, 0);
  Set64(attribute + ntfsattr::kHighestVcn, clusters - 1);
  Set64(attribute + ntfsattr::kAllocatedSize, clusters * clusterBytes);
  Set64(attribute + ntfsattr::kDataSize, byteSize);
  if (Get64(attribute + ntfsattr::kInitializedSize) != 0) Set64(attribute + ntfsattr::kInitializedSize, byteSize);
  return true;
}

// A first NtfsDecodeDataRuns pass with a null list only validates and counts the runs. The list is
// then allocated for that count and the second pass fills it. An extent without clusters gives an
// empty list and code 0.
ClusterRunList* LoadClusterList(const uint8_t* attribute, int* code) {
  *code = 0;
  uint64_t first = AttrLowestVcn(attribute);
  uint64_t last = AttrHighestVcn(attribute);
  if (last == kNtfsNoVcn) {
    ClusterRunList* empty = AllocateRunList(0);
    if (!empty) {
      NtfsLogError("NTFS LoadClusterList - allocate fail");
      *code = 1450;
    }
    return empty;
  }
  if (last < first) {
    NtfsLogError("NTFS LoadClusterList - last < start");
    *code = 1;
    return nullptr;
  }
  uint32_t length = AttrLength(attribute);
  uint32_t offset = AttrRunsOffset(attribute);
  if (offset >= length) {
    NtfsLogError("NTFS LoadClusterList - datarun offset too large");
    *code = 1;
    return nullptr;
  }
  uint32_t count = NtfsDecodeDataRuns(nullptr, attribute + offset, length - offset, first, last);
  if (count == 0) {
    NtfsLogError("NTFS LoadClusterList - datarun fail");
    *code = 1;
    return nullptr;
  }
  ClusterRunList* list = AllocateRunList(count);
  if (!list) {
    NtfsLogError("NTFS LoadClusterList - allocate fail");
    *code = 1450;
    return nullptr;
  }
  NtfsDecodeDataRuns(list, attribute + offset, length - offset, first, last);
  list->totalBytes = AttrDataSize(attribute);
  return list;
}

// Runs are walked in order, so the list must be in VCN order starting at VCN 0.
NtfsClusterState NtfsRunListClusterState(const ClusterRunList* list, uint64_t vcn, uint64_t* lcn) {
  if (!list) return kClusterPastEnd;
  // Counted down run by run, so that a damaged list whose lengths overflow a sum cannot wrap.
  for (uint32_t i = 0; i < list->runCount; ++i) {
    const ClusterRun& r = list->runs[i];
    // What is left of vcn is the offset within the run that holds it. With runs of 4 and 6
    // clusters, VCN 7 becomes offset 3 in the second run, so *lcn is that run's start + 3.
    if (vcn >= r.clusterCount) {
      vcn -= r.clusterCount;
      continue;
    }
    if (IsSparseRun(r)) return kClusterHole;
    if (lcn) *lcn = r.startCluster + vcn;
    return kClusterAllocated;
  }
  return kClusterPastEnd;
}

#include <windows.h>
#include <ntddscsi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "lib/devices/ntscsi.h"
#include "lib/storage/passthrough.h"

namespace {

// A device behind the pass-through: checks the header as Windows does for the process's bitness
// and answers through `answer` (cdb, data area, asked length) -> transferred length, or -1 for a
// check condition.
class FakeDevice : public clNtScsi {
public:
  using Answer = std::function<int(const uint8_t* cdb, uint8_t* data, uint32_t length)>;

  explicit FakeDevice(Answer answer, PassThroughLayout layout = ProcessPassThroughLayout()) : answer_(std::move(answer))
  {
    Handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Wide64Layout = layout == PassThroughLayout::Bits64 ? 1 : 0;
  }

  std::atomic<int> calls{0};
  uint8_t* lastBuffer = nullptr;
  DWORD lastSize = 0;

protected:
  bool PassThrough(uint8_t* buffer, DWORD size, DWORD* returned) override
  {
    calls++;
    lastBuffer = buffer;
    lastSize = size;
    SCSI_PASS_THROUGH spt;
    memcpy(&spt, buffer, sizeof spt);
    if (spt.Length != sizeof(SCSI_PASS_THROUGH) || spt.DataBufferOffset + spt.DataTransferLength > size) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    const int moved = answer_(spt.Cdb, buffer + spt.DataBufferOffset, spt.DataTransferLength);
    spt.ScsiStatus = moved < 0 ? 2 : 0;
    spt.DataTransferLength = moved < 0 ? 0 : moved;
    memcpy(buffer, &spt, sizeof spt);
    *returned = size;
    return true;
  }

private:
  Answer answer_;
};

const uint8_t kInquiry[6] = {0x12, 0, 0, 0, 4, 0};

TEST(NtScsi, SharedReplyAndCheckCondition)
{
  FakeDevice device([](const uint8_t* cdb, uint8_t* data, uint32_t length) {
    if (cdb[0] != 0x12)
      return -1;
    memcpy(data, "\x00\x00\x05\x02", 4);
    return 4;
  });
  uint8_t reply[4] = {};
  uint16_t length = 4;
  ASSERT_TRUE(device.ExecuteInShared(kInquiry, sizeof kInquiry, reply, &length));
  EXPECT_EQ(4, length);
  EXPECT_EQ(5, reply[2]);

  const uint8_t unknown[6] = {0xC7};
  uint32_t in = 4;
  EXPECT_FALSE(device.ExecuteIn(unknown, sizeof unknown, reply, &in)) << "ScsiStatus 2 fails the command";
  EXPECT_EQ(2, device.calls);
}

TEST(NtScsi, LayoutOfAnotherBitnessIsRefused)
{
  const PassThroughLayout other =
      ProcessPassThroughLayout() == PassThroughLayout::Bits64 ? PassThroughLayout::Bits32 : PassThroughLayout::Bits64;
  FakeDevice device([](const uint8_t*, uint8_t*, uint32_t) { return 4; }, other);
  uint8_t reply[4];
  uint32_t length = 4;
  EXPECT_FALSE(device.ExecuteIn(kInquiry, sizeof kInquiry, reply, &length));
}

TEST(NtScsi, BufferGrowsAndIsReused)
{
  FakeDevice device([](const uint8_t*, uint8_t* data, uint32_t length) {
    memset(data, 0x5A, length);
    return static_cast<int>(length);
  });
  const uint32_t header = ScsiPassThroughDataOffset(ProcessPassThroughLayout());
  std::vector<uint8_t> big(2048);
  uint32_t length = 2048;
  ASSERT_TRUE(device.ExecuteIn(kInquiry, sizeof kInquiry, big.data(), &length));
  EXPECT_EQ(header + 2048, device.lastSize);
  uint8_t* grown = device.lastBuffer;
  uint8_t small[16];
  length = 16;
  ASSERT_TRUE(device.ExecuteIn(kInquiry, sizeof kInquiry, small, &length));
  EXPECT_EQ(grown, device.lastBuffer);
  EXPECT_EQ(header + 16, device.lastSize);
}

TEST(NtScsi, OverlongReplyStaysInsideTheCallersBuffer)
{
  FakeDevice device([](const uint8_t*, uint8_t* data, uint32_t) { return 4096; });
  uint8_t reply[8];
  uint32_t length = sizeof reply;
  ASSERT_TRUE(device.ExecuteIn(kInquiry, sizeof kInquiry, reply, &length));
  EXPECT_EQ(8u, length);
}

TEST(NtScsi, CommandWhileAnotherIsInProgressFailsAtOnce)
{
  HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  FakeDevice slow([&](const uint8_t*, uint8_t* data, uint32_t) {
    SetEvent(entered);
    WaitForSingleObject(release, 10000);
    data[0] = 'A';
    return 1;
  });
  FakeDevice other([](const uint8_t*, uint8_t* data, uint32_t) {
    data[0] = 'B';
    return 1;
  });
  uint8_t a = 0;
  bool aResult = false;
  std::thread first([&] {
    uint32_t length = 1;
    aResult = slow.ExecuteIn(kInquiry, sizeof kInquiry, &a, &length);
  });
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(entered, 10000));
  uint8_t b = 0;
  uint32_t length = 1;
  EXPECT_FALSE(other.ExecuteIn(kInquiry, sizeof kInquiry, &b, &length));
  EXPECT_EQ(0, other.calls) << "the busy command never reaches the device";
  SetEvent(release);
  first.join();
  EXPECT_TRUE(aResult);
  EXPECT_EQ('A', a);
  length = 1;
  EXPECT_TRUE(other.ExecuteIn(kInquiry, sizeof kInquiry, &b, &length));
  EXPECT_EQ('B', b);
  CloseHandle(entered);
  CloseHandle(release);
}

TEST(NtScsi, TwoThreadsNeverMixBytes)
{
  // Each reply is the command's tag repeated, written in pieces with yields between, so an
  // unguarded buffer would show the other thread's tag.
  auto answer = [](const uint8_t* cdb, uint8_t* data, uint32_t length) {
    for (uint32_t at = 0; at < length; at += 64) {
      memset(data + at, cdb[1], length - at < 64 ? length - at : 64);
      SwitchToThread();
    }
    return static_cast<int>(length);
  };
  std::atomic<int> mixed{0}, succeeded{0};
  auto run = [&](uint8_t tag) {
    FakeDevice device(answer);
    std::vector<uint8_t> reply(512);
    for (int i = 0; i < 400; i++) {
      const uint8_t cdb[6] = {0x3C, tag};
      uint32_t length = static_cast<uint32_t>(reply.size());
      std::fill(reply.begin(), reply.end(), 0);
      if (!device.ExecuteIn(cdb, sizeof cdb, reply.data(), &length))
        continue;
      succeeded++;
      for (uint8_t byte : reply) {
        if (byte != tag) {
          mixed++;
          break;
        }
      }
      SwitchToThread();
    }
  };
  std::thread a(run, 0x11), b(run, 0x22);
  a.join();
  b.join();
  EXPECT_EQ(0, mixed);
  EXPECT_GT(succeeded, 0);
}

}  // namespace

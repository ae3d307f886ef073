/*
 * Checks the USB descriptor helpers against hand-built byte buffers. Connection lays out a
 * connection-information block, with the device descriptor fields, a speed flag, an open-pipe
 * count and endpoint entries. The tests read a version from it, decode string descriptors, encode
 * setup packets to eight bytes, and walk a configuration descriptor by its length bytes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/support/fakescsi.h"
#include "lib/usb/usbdescriptors.h"

namespace {

struct Pipe {
  uint8_t attributes;
  uint16_t maxPacket;
};

// Connection information with `pipes` written from offset 35; `reported` open pipes.
std::vector<uint8_t> Connection(uint16_t bcdUsb, bool lowSpeed, std::vector<Pipe> pipes, uint32_t reported)
{
  // Offsets 6–7 and 12–15 hold the device descriptor's bcdUSB, idVendor and idProduct,
  // little-endian. Offset 23 is the low-speed flag, and offset 27 holds the 32-bit reported pipe
  // count.
  std::vector<uint8_t> info(kUsbConnectionInfoSize + 2 * kUsbConnectionPipeSize, 0);
  info[6] = static_cast<uint8_t>(bcdUsb);
  info[7] = static_cast<uint8_t>(bcdUsb >> 8);
  info[12] = 0x2D;  // idVendor 0x152D
  info[13] = 0x15;
  info[14] = 0x78;  // idProduct 0x0578
  info[15] = 0x05;
  info[23] = lowSpeed ? 1 : 0;
  memcpy(info.data() + 27, &reported, 4);
  for (size_t i = 0; i < pipes.size(); i++) {
    uint8_t* e = info.data() + kUsbConnectionPipeOffset + i * kUsbConnectionPipeSize;
    // Each entry is an endpoint descriptor: length 7, type 5, attributes at 3 and wMaxPacketSize
    // at 4–5.
    e[0] = 7;
    e[1] = 5;
    e[3] = pipes[i].attributes;
    e[4] = static_cast<uint8_t>(pipes[i].maxPacket);
    e[5] = static_cast<uint8_t>(pipes[i].maxPacket >> 8);
  }
  return info;
}

TEST(UsbDescriptors, VersionFromPipes)
{
  // Attributes 2 mark a bulk pipe and 3 an interrupt pipe.
  std::vector<Pipe> thirtyBulkThenInterrupt(30, Pipe{2, 512});
  thirtyBulkThenInterrupt.push_back(Pipe{3, 1024});  // past the buffer's 30 entries
  const struct {
    const char* what;
    std::vector<uint8_t> info;
    uint16_t version;
  } cases[] = {
      {"interrupt pipe of 512", Connection(0x300, false, {{2, 1024}, {3, 512}}, 2), 0x200},
      {"interrupt pipe of 64", Connection(0x200, false, {{3, 64}}, 1), 0x110},
      {"interrupt pipe of 1024", Connection(0x210, false, {{3, 1024}}, 1), 0x300},
      {"first non-bulk pipe decides", Connection(0x200, false, {{3, 8}, {3, 512}}, 2), 0x200},
      {"low speed, bulk only", Connection(0x110, true, {{2, 8}}, 1), 0x100},
      {"no pipes", Connection(0x210, false, {}, 0), 0x210},
      {"pipes not open", Connection(0x210, false, {{3, 512}}, 0), 0x210},
      {"count past the buffer", Connection(0x210, false, thirtyBulkThenInterrupt, 0xFFFFFFFF), 0x210},
  };
  // The first non-bulk open pipe's packet size sets the version: 64 gives 0x110, 512 gives 0x200
  // and 1024 gives 0x300. Low speed gives 0x100. With no qualifying pipe, the device's own bcdUSB
  // is returned.
  for (const auto& c : cases)
    EXPECT_EQ(c.version, GetUsbVersion(c.info.data())) << c.what;

  const std::vector<uint8_t> info = Connection(0x200, false, {}, 0);
  EXPECT_EQ(0x152D, UsbVendorId(UsbConnectionDeviceDescriptor(info.data())));
  EXPECT_EQ(0x0578, UsbProductId(UsbConnectionDeviceDescriptor(info.data())));
  // A null descriptor reads as vendor 0.
  EXPECT_EQ(0, UsbVendorId(nullptr));
  // A reported count of 1000 is clamped to the 30 entries the buffer holds.
  EXPECT_EQ(30u, UsbConnectionPipeCount(Connection(0x200, false, {}, 1000).data()));
}

TEST(UsbDescriptors, StringDescriptors)
{
  const struct {
    const char* what;
    Bytes descriptor;
    size_t returned;
    const char* text;  // null: no text
  } cases[] = {
      {"plain", Hex("08 03 55 00 53 00 42 00"), 8, "USB"},
      {"empty string", Hex("02 03"), 2, ""},
      {"odd length", Hex("07 03 55 00 53 00 42"), 7, nullptr},
      {"not a string", Hex("08 02 55 00 53 00 42 00"), 8, nullptr},
      {"length 0", Hex("00 03 55 00"), 4, nullptr},
      {"longer than returned", Hex("08 03 55 00"), 4, nullptr},
      {"nothing returned", Hex("08 03"), 0, nullptr},
  };
  for (const auto& c : cases) {
    // A descriptor decodes only if its length byte is nonzero, even and no more than `returned`,
    // and its type is 3. The UTF-16LE text then becomes a heap string, so a zero-length text still
    // yields a non-null "".
    char* text = DecodeUsbStringDescriptor(c.descriptor.data(), c.returned);
    if (c.text) {
      ASSERT_NE(nullptr, text) << c.what;
      EXPECT_STREQ(c.text, text) << c.what;
    } else {
      EXPECT_EQ(nullptr, text) << c.what;
    }
    // The result is heap-allocated and released with free. A null result is passed to free as
    // well.
    free(text);
  }
}

TEST(UsbDescriptors, SetupPackets)
{
  const struct {
    UsbSetupPacket packet;
    const char* bytes;
  } cases[] = {
      {UsbGetStringDescriptor(2, 0x0409, 255), "80 06 02 03 09 04 FF 00"},
      {UsbGetConfigurationDescriptor(0, 9), "80 06 00 02 00 00 09 00"},
      {UsbGetHubDescriptor(71), "A0 06 00 29 00 00 47 00"},
      {UsbSetConfiguration(1), "00 09 01 00 00 00 00 00"},
      {UsbSetPortFeature(8, 3), "23 03 08 00 03 00 00 00"},
      {UsbSetHubFeature(0), "20 03 00 00 00 00 00 00"},
      {UsbClearPortFeature(1, 4), "23 01 01 00 04 00 00 00"},
      {UsbGetPortStatus(2), "A3 00 00 00 02 00 04 00"},
      {UsbGetHubStatus(), "A0 00 00 00 00 00 04 00"},
  };
  for (const auto& c : cases) {
    uint8_t bytes[8];
    PutUsbSetupPacket(bytes, c.packet);
    // Fields are little-endian: request type, request, wValue, wIndex, wLength. For example,
    // string 2 gives wValue 0x0302 (type 3 high, index 2 low), and 0x0409 and 255 follow.
    EXPECT_EQ(c.bytes, ToHex(Bytes(bytes, bytes + 8)));
  }
}

TEST(UsbDescriptors, ConfigurationWalk)
{
  // Configuration (9), interface class 8 (mass storage), two bulk endpoints.
  const Bytes configuration =
      Hex("09 02 20 00 01 01 00 C0 32 09 04 00 00 02 08 06 50 00 07 05 81 02 00 02 00 07 05 02 02 00 02 00");
  // The walk returns the offset of the first descriptor of the given type at or after the start
  // offset, or -1 if there is none. Here descriptors start at 0, 9, 18 and 25.
  EXPECT_EQ(9, FindDescriptorOfType(configuration.data(), configuration.size(), 0, 4));
  EXPECT_EQ(18, FindDescriptorOfType(configuration.data(), configuration.size(), 0, 5));
  EXPECT_EQ(25, FindDescriptorOfType(configuration.data(), configuration.size(), 25, 5));
  EXPECT_EQ(-1, FindDescriptorOfType(configuration.data(), configuration.size(), 0, 0x24));
  // The interface class is byte 5 of the interface descriptor, at offset 9 + 5 = 14.
  EXPECT_EQ(8, GetInterfaceClass(configuration.data(), configuration.size()));

  Bytes zeroLength = configuration;
  zeroLength[9] = 0;  // a descriptor of length 0 must not stall the walk
  EXPECT_EQ(-1, FindDescriptorOfType(zeroLength.data(), zeroLength.size(), 0, 5));
  Bytes overstated = configuration;
  overstated[2] = 0xFF;  // wTotalLength beyond the buffer
  EXPECT_EQ(-1, FindDescriptorOfType(overstated.data(), overstated.size(), 0, 0x24));
  EXPECT_STREQ("Bulk", GetEndpointTypeName(0x02));
  // Only the low two attribute bits count: 0x07 & 3 = 3, which is Interrupt.
  EXPECT_STREQ("Interrupt", GetEndpointTypeName(0x07));
}

}  // namespace

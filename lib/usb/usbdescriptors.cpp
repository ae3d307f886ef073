/*
 * Reads fields of the hub driver's connection-information buffer and of USB descriptors by fixed
 * byte offsets. It builds 8-byte setup packets for standard and hub-class requests and writes them
 * out little-endian. Every multi-byte field is read through Get16/Get32, so host byte order does
 * not matter. Configuration descriptors are walked one descriptor at a time by bLength, within
 * wTotalLength and the buffer size.
 */
#include "lib/base/lebytes.h"
#include "lib/usb/usbdescriptors.h"

#include <cstdlib>

namespace {

UsbSetupPacket Packet(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length)
{
  UsbSetupPacket p;
  p.RequestType = type;
  p.Request = request;
  p.Value = value;
  p.Index = index;
  p.Length = length;
  return p;
}

}  // namespace

uint16_t UsbConnectionBcdUsb(const uint8_t* info)
{
  // The device descriptor starts at +4 and bcdUSB sits 2 bytes into it, so the field is at +6.
  return Get16(info + 6);
}

bool UsbConnectionLowSpeed(const uint8_t* info)
{
  // LowSpeed follows the 18-byte device descriptor and the one-byte configuration value.
  return info[23] != 0;
}

// A hub driver may report more open pipes than the buffer has entries for; entries past the
// buffer would be read from beyond it.
uint32_t UsbConnectionPipeCount(const uint8_t* info)
{
  const uint32_t count = Get32(info + 27);
  // Example: a reported count of 40 is cut to 30, the number of pipe entries the 365-byte buffer
  // holds.
  return count < kUsbConnectionMaxPipes ? count : kUsbConnectionMaxPipes;
}

uint16_t GetUsbVersion(const uint8_t* info)
{
  const uint32_t pipes = UsbConnectionPipeCount(info);
  for (uint32_t i = 0; i < pipes; i++) {
    // Each pipe entry is 11 bytes, with the endpoint descriptor's bmAttributes at 3 and
    // wMaxPacketSize at 4. Pipe 1, for example, starts at 35 + 11 = 46.
    const uint8_t* endpoint = info + kUsbConnectionPipeOffset + i * kUsbConnectionPipeSize;
    if ((endpoint[3] & 3) == 2)
      continue;
    switch (Get16(endpoint + 4)) {
    case 64: return 0x110;
    case 512: return 0x200;
    case 1024: return 0x300;
    }
    // Only the first non-bulk pipe decides. A packet size other than these three falls back to the
    // speed flag or bcdUSB.
    break;
  }
  return UsbConnectionLowSpeed(info) ? 0x100 : UsbConnectionBcdUsb(info);
}

const uint8_t* UsbConnectionDeviceDescriptor(const uint8_t* info)
{
  return info ? info + 4 : nullptr;
}

uint16_t UsbVendorId(const uint8_t* deviceDescriptor)
{
  return deviceDescriptor ? Get16(deviceDescriptor + 8) : 0;
}

uint16_t UsbProductId(const uint8_t* deviceDescriptor)
{
  return deviceDescriptor ? Get16(deviceDescriptor + 10) : 0;
}

uint16_t UsbDeviceRelease(const uint8_t* deviceDescriptor)
{
  return deviceDescriptor ? Get16(deviceDescriptor + 12) : 0;
}

char* DecodeUsbStringDescriptor(const uint8_t* descriptor, size_t returned)
{
  if (!descriptor || returned < 2)
    return nullptr;
  const size_t length = descriptor[0];
  // Example: length 10 with 10 bytes returned gives (10 - 2) / 2 = 4 units. Because length is one
  // byte, there are at most 126 units.
  if (descriptor[1] != 3 || length % 2 != 0 || length < 2 || length > returned)
    return nullptr;
  const size_t units = (length - 2) / 2;
  char* text = static_cast<char*>(malloc(units + 1));
  if (!text)
    return nullptr;
  for (size_t i = 0; i < units; i++)
    text[i] = static_cast<char>(descriptor[2 + 2 * i]);
  text[units] = '\0';
  return text;
}

UsbSetupPacket UsbGetStringDescriptor(uint8_t index, uint16_t language, uint16_t length)
{
  // wValue carries the descriptor type in its high byte (3 = string) and the index in its low
  // byte. 0x80 with request 6 is a standard device-to-host GET_DESCRIPTOR.
  return Packet(0x80, 6, static_cast<uint16_t>(0x300 + index), language, length);
}

UsbSetupPacket UsbGetConfigurationDescriptor(uint8_t index, uint16_t length)
{
  return Packet(0x80, 6, static_cast<uint16_t>(0x200 + index), 0, length);
}

UsbSetupPacket UsbGetHubDescriptor(uint16_t length)
{
  // 0xA0 is a class request read from the hub itself, and 0x29 in the high byte is the hub
  // descriptor type.
  return Packet(0xA0, 6, 0x2900, 0, length);
}

UsbSetupPacket UsbSetConfiguration(uint16_t value)
{
  return Packet(0x00, 9, value, 0, 0);
}

UsbSetupPacket UsbSetPortFeature(uint16_t feature, uint16_t port)
{
  // 0x23 is a class request sent to an "other" recipient (the port named in wIndex); request 3 is
  // SET_FEATURE.
  return Packet(0x23, 3, feature, port, 0);
}

UsbSetupPacket UsbSetHubFeature(uint16_t feature)
{
  return Packet(0x20, 3, feature, 0, 0);
}

UsbSetupPacket UsbClearPortFeature(uint16_t feature, uint16_t port)
{
  return Packet(0x23, 1, feature, port, 0);
}

UsbSetupPacket UsbGetPortStatus(uint16_t port)
{
  // GET_STATUS from a port returns 4 bytes: status and change bits.
  return Packet(0xA3, 0, 0, port, 4);
}

UsbSetupPacket UsbGetHubStatus()
{
  return Packet(0xA0, 0, 0, 0, 4);
}

void PutUsbSetupPacket(uint8_t* out, const UsbSetupPacket& p)
{
  // The packet is written byte by byte, so neither host byte order nor struct layout affects the 8
  // wire bytes.
  out[0] = p.RequestType;
  out[1] = p.Request;
  out[2] = static_cast<uint8_t>(p.Value);
  out[3] = static_cast<uint8_t>(p.Value >> 8);
  out[4] = static_cast<uint8_t>(p.Index);
  out[5] = static_cast<uint8_t>(p.Index >> 8);
  out[6] = static_cast<uint8_t>(p.Length);
  out[7] = static_cast<uint8_t>(p.Length >> 8);
}

long FindDescriptorOfType(const uint8_t* configuration, size_t size, size_t start, uint8_t type)
{
  if (!configuration || size < 4)
    return -1;
  // wTotalLength is clamped to the buffer size, so a descriptor that overstates its total is never
  // read past the buffer.
  size_t total = Get16(configuration + 2);
  if (total > size)
    total = size;
  // The condition at + 2 <= total keeps both the bLength and the type byte inside. Searching for
  // type 4 from 0 skips the 9-byte configuration descriptor and lands on the interface at 9.
  for (size_t at = start; at + 2 <= total;) {
    const uint8_t length = configuration[at];
    if (configuration[at + 1] == type)
      return static_cast<long>(at);
    if (length == 0)  // a zero length would never move on
      return -1;
    at += length;
  }
  return -1;
}

uint8_t GetInterfaceClass(const uint8_t* configuration, size_t size)
{
  const long at = FindDescriptorOfType(configuration, size, 0, 4);
  // A found descriptor only has its first two bytes checked, so this test keeps bInterfaceClass at
  // byte 5 inside the buffer.
  if (at < 0 || static_cast<size_t>(at) + 6 > size)
    return 255;
  return configuration[at + 5];
}

const char* GetEndpointTypeName(uint8_t attributes)
{
  static const char* const kNames[] = {"Control", "Isochronous", "Bulk", "Interrupt"};
  // Masking with 3 keeps the index within the table's four entries.
  return kNames[attributes & 3];
}

// Byte layouts of the USB hub I/O controls: node connection information, string descriptors,
// setup packets and configuration descriptors.
#pragma once

#include <cstddef>
#include <cstdint>

// USB_NODE_CONNECTION_INFORMATION as Windows packs it, with room for 30 open pipes.
const size_t kUsbConnectionInfoSize = 365;
const size_t kUsbConnectionPipeOffset = 35;
const size_t kUsbConnectionPipeSize = 11;
const uint32_t kUsbConnectionMaxPipes = 30;

uint16_t UsbConnectionBcdUsb(const uint8_t* info);
bool UsbConnectionLowSpeed(const uint8_t* info);
// Open pipes as reported, capped at what the buffer holds.
uint32_t UsbConnectionPipeCount(const uint8_t* info);
// 0x110, 0x200 or 0x300 from the first non-bulk pipe's packet size; else 0x100 for a low-speed
// device, else the descriptor's bcdUSB.
uint16_t GetUsbVersion(const uint8_t* info);

// The 18-byte device descriptor (inside the connection information at +4); 0 for null.
uint16_t UsbVendorId(const uint8_t* deviceDescriptor);
uint16_t UsbProductId(const uint8_t* deviceDescriptor);
uint16_t UsbDeviceRelease(const uint8_t* deviceDescriptor);
const uint8_t* UsbConnectionDeviceDescriptor(const uint8_t* info);

// Low bytes of a string descriptor's UTF-16 units as a new NUL-terminated text (release with
// free()); null unless the descriptor has type 3, an even length of at least 2, and fits the
// `returned` bytes.
char* DecodeUsbStringDescriptor(const uint8_t* descriptor, size_t returned);

struct UsbSetupPacket {
  uint8_t RequestType;
  uint8_t Request;
  uint16_t Value;
  uint16_t Index;
  uint16_t Length;
};
static_assert(sizeof(UsbSetupPacket) == 8, "a setup packet is 8 bytes");

UsbSetupPacket UsbGetStringDescriptor(uint8_t index, uint16_t language, uint16_t length);
UsbSetupPacket UsbGetConfigurationDescriptor(uint8_t index, uint16_t length);
UsbSetupPacket UsbGetHubDescriptor(uint16_t length);
UsbSetupPacket UsbSetConfiguration(uint16_t value);
UsbSetupPacket UsbSetPortFeature(uint16_t feature, uint16_t port);
UsbSetupPacket UsbSetHubFeature(uint16_t feature);
UsbSetupPacket UsbClearPortFeature(uint16_t feature, uint16_t port);
UsbSetupPacket UsbGetPortStatus(uint16_t port);
UsbSetupPacket UsbGetHubStatus();
// Setup packet as the 8 little-endian bytes sent on the wire.
void PutUsbSetupPacket(uint8_t* out, const UsbSetupPacket& packet);

// In a configuration descriptor of `size` bytes: the offset of the first descriptor of `type` at
// or after `start`, walking by bLength within wTotalLength; -1 when none.
long FindDescriptorOfType(const uint8_t* configuration, size_t size, size_t start, uint8_t type);
// bInterfaceClass of the first interface descriptor, 255 when none.
uint8_t GetInterfaceClass(const uint8_t* configuration, size_t size);
const char* GetEndpointTypeName(uint8_t attributes);

// The USB hub I/O controls sent to host controllers and hubs. Every reply is a new buffer that the
// caller releases with free(); null (or 0) on any failure.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

const DWORD kIoctlGetHcdDriverKeyName = 0x220424;
const DWORD kIoctlUsbGetRootHubName = 0x220408;
const DWORD kIoctlUsbGetNodeInformation = 0x220408;  // the same code, sent to a hub
const DWORD kIoctlUsbGetNodeConnectionInformation = 0x22040C;
const DWORD kIoctlUsbGetDescriptorFromNodeConnection = 0x220410;
const DWORD kIoctlUsbGetNodeConnectionDriverKeyName = 0x220420;

const size_t kUsbNodeInformationSize = 76;
const size_t kUsbDescriptorRequestHeader = 12;  // ConnectionIndex and the setup packet
const size_t kUsbStringReplySize = 255;

// USB_HCD_DRIVERKEY_NAME: u32 ActualLength, then the UTF-16 name at byte 4 (terminated).
uint8_t* GetHcdDriverKeyName(HANDLE controller);
// USB_ROOT_HUB_NAME: u32 ActualLength, then the UTF-16 name at byte 4 (terminated).
uint8_t* GetRootHubName(HANDLE controller);
// USB_NODE_CONNECTION_INFORMATION of one port into `buffer` (zeroed first); true when more than
// the fixed part minus one byte came back.
bool QueryUsbConnectionInfo(HANDLE hub, int port, uint8_t* buffer, size_t size);
// A new kUsbConnectionInfoSize-byte connection information.
uint8_t* GetUsbPortInformation(HANDLE hub, int port);
// USB_NODE_CONNECTION_DRIVERKEY_NAME: ConnectionIndex, ActualLength, the UTF-16 name at byte 8.
uint8_t* GetUsbConnectionDriverKey(HANDLE hub, int port);
// USB_NODE_INFORMATION of a hub, accepted only with a hub descriptor type 0x29 or 0x2A.
uint8_t* GetHubNodeInformation(HANDLE hub);
int GetHubPortCount(HANDLE hub);
// One control transfer through the hub: the data phase goes to `data` (room for the setup
// packet's wLength bytes) and its length to `length`.
bool GetUsbDescriptor(HANDLE hub, int port, const uint8_t setup[8], uint8_t* data, size_t* length);
// A string descriptor (index > 0) in a new 255-byte buffer, with up to `tries` attempts; the
// bytes that came back go to `returned` when it is given.
uint8_t* GetUsbDescriptorRetry(HANDLE hub, int port, uint8_t index, uint16_t language, int tries,
                               size_t* returned = nullptr);

inline const wchar_t* UsbNameAt(const uint8_t* buffer, size_t offset) {
  return buffer ? reinterpret_cast<const wchar_t*>(buffer + offset) : nullptr;
}

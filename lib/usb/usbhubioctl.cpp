// The USB hub I/O controls. Each sends one buffer for input and output, as the hub driver expects.
#include "lib/base/heapblock.h"
#include "lib/base/lebytes.h"
#include "lib/usb/usbhubioctl.h"

#include <cstdlib>
#include <cstring>

#include "lib/os/osentries.h"
#include "lib/usb/usbdescriptors.h"

namespace {

// Sends `buffer` (size bytes) in and out; the bytes returned, or -1 on failure.
long SendHubIoctl(HANDLE h, DWORD code, uint8_t* buffer, size_t size) {
  DWORD returned = 0;
  if (!OsDeviceIoControl(h, code, buffer, static_cast<DWORD>(size), buffer, static_cast<DWORD>(size), &returned, nullptr))
    return -1;
  return static_cast<long>(returned);
}

using Reply = zerk::HeapBlock<uint8_t>;

// A zeroed buffer with two spare zero bytes past `size`, so a name that fills the reply still ends.
Reply NewReply(size_t size) { return Reply(static_cast<uint8_t*>(calloc(1, size + 2))); }

// Names whose length comes back in the reply: asked once with `first` bytes, then with the length
// the driver reported when that is larger. `lengthAt` is the ActualLength field's offset;
// `prepare` fills the request fields before each attempt.
template <typename Prepare>
uint8_t* AskName(HANDLE h, DWORD code, size_t first, size_t lengthAt, Prepare prepare) {
  Reply reply = NewReply(first);
  if (!reply)
    return nullptr;
  prepare(reply.get());
  if (SendHubIoctl(h, code, reply.get(), first) < 0)
    return nullptr;
  uint32_t actual = Get32(reply.get() + lengthAt);
  if (actual <= first)
    return reply.release();
  // A driver that reports an absurd length is not followed.
  if (actual > 0x10000)
    return nullptr;
  reply = NewReply(actual);
  if (!reply)
    return nullptr;
  prepare(reply.get());
  if (SendHubIoctl(h, code, reply.get(), actual) < 0)
    return nullptr;
  return reply.release();
}

}  // namespace

uint8_t* GetHcdDriverKeyName(HANDLE controller) {
  return AskName(controller, kIoctlGetHcdDriverKeyName, 512, 0, [](uint8_t*) {});
}

uint8_t* GetRootHubName(HANDLE controller) {
  return AskName(controller, kIoctlUsbGetRootHubName, 6, 0, [](uint8_t*) {});
}

bool QueryUsbConnectionInfo(HANDLE hub, int port, uint8_t* buffer, size_t size) {
  if (!buffer || size < kUsbConnectionPipeOffset)
    return false;
  memset(buffer, 0, size);
  Set32(buffer, static_cast<uint32_t>(port));
  return SendHubIoctl(hub, kIoctlUsbGetNodeConnectionInformation, buffer, size) > 34;
}

uint8_t* GetUsbPortInformation(HANDLE hub, int port) {
  Reply info(static_cast<uint8_t*>(malloc(kUsbConnectionInfoSize)));
  if (info && !QueryUsbConnectionInfo(hub, port, info.get(), kUsbConnectionInfoSize))
    return nullptr;
  return info.release();
}

uint8_t* GetUsbConnectionDriverKey(HANDLE hub, int port) {
  return AskName(hub, kIoctlUsbGetNodeConnectionDriverKeyName, 10, 4,
                 [port](uint8_t* request) { Set32(request, static_cast<uint32_t>(port)); });
}

uint8_t* GetHubNodeInformation(HANDLE hub) {
  Reply info = NewReply(kUsbNodeInformationSize);
  if (!info)
    return nullptr;
  // NodeType 0 asks for the hub form.
  const uint8_t* p = info.get();
  if (SendHubIoctl(hub, kIoctlUsbGetNodeInformation, info.get(), kUsbNodeInformationSize) < 0 || (p[5] != 0x29 && p[5] != 0x2A))
    return nullptr;
  return info.release();
}

int GetHubPortCount(HANDLE hub) {
  Reply info(GetHubNodeInformation(hub));
  return info ? info.get()[6] : 0;
}

bool GetUsbDescriptor(HANDLE hub, int port, const uint8_t setup[8], uint8_t* data, size_t* length) {
  const size_t wanted = setup[6] | setup[7] << 8;
  const size_t size = kUsbDescriptorRequestHeader + wanted;
  Reply request(static_cast<uint8_t*>(calloc(1, size)));
  if (!request)
    return false;
  Set32(request.get(), static_cast<uint32_t>(port));
  memcpy(request.get() + 4, setup, 8);
  long returned = SendHubIoctl(hub, kIoctlUsbGetDescriptorFromNodeConnection, request.get(), size);
  bool ok = returned > 11 && static_cast<size_t>(returned) - kUsbDescriptorRequestHeader <= wanted;
  if (ok) {
    *length = static_cast<size_t>(returned) - kUsbDescriptorRequestHeader;
    memcpy(data, request.get() + kUsbDescriptorRequestHeader, *length);
  }
  return ok;
}

uint8_t* GetUsbDescriptorRetry(HANDLE hub, int port, uint8_t index, uint16_t language, int tries, size_t* returned) {
  if (index == 0)
    return nullptr;
  Reply data(static_cast<uint8_t*>(calloc(1, kUsbStringReplySize)));
  if (!data)
    return nullptr;
  uint8_t setup[8];
  PutUsbSetupPacket(setup, UsbGetStringDescriptor(index, language, kUsbStringReplySize));
  for (int i = 0; i < tries; ++i) {
    size_t length = 0;
    if (GetUsbDescriptor(hub, port, setup, data.get(), &length)) {
      if (returned)
        *returned = length;
      return data.release();
    }
  }
  return nullptr;
}

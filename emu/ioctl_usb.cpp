// The USB hub I/O controls: a host controller answers its driver key and its root hub's name; a
// hub (or a root hub, opened by that name) answers its node information and, per port, the
// connection information, the connected device's driver key and its descriptors.
#include "emu/usb.h"

#include <cstring>

namespace emu {
namespace {

const DWORD kHcdDriverKeyName = 0x220424;
// One code serves two answers: the root hub's name on a controller handle, node information on a
// hub handle; UsbIoctl chooses by handle kind.
const DWORD kRootHubNameOrNodeInformation = 0x220408;
const DWORD kNodeConnectionInformation = 0x22040C;
const DWORD kDescriptorFromNodeConnection = 0x220410;
const DWORD kNodeConnectionDriverKeyName = 0x220420;

// A name reply: ActualLength at `at`, the UTF-16 name with its terminator after it; as much as fits.
DWORD NameReply(IoctlCall& c, size_t at, const std::string& name) {
  // The prefix, ActualLength and at least one UTF-16 unit must fit.
  if (c.outSize < at + 4 + 2) return ERROR_INVALID_PARAMETER;
  std::wstring wide = Widen(name);
  // ActualLength counts from the start of the buffer, including the prefix and terminator: at 4
  // and the name "abc" give 4 + 4 + 8 = 16.
  size_t actual = at + 4 + (wide.size() + 1) * 2;
  Set32(c.out + at, static_cast<uint32_t>(actual));
  size_t room = c.outSize - (at + 4);
  size_t bytes = (wide.size() + 1) * 2;
  memcpy(c.out + at + 4, wide.c_str(), bytes < room ? bytes : room);
  // The name is cut to the buffer; the caller compares ActualLength with its buffer size to know
  // whether to ask again.
  c.returned = static_cast<DWORD>(actual < c.outSize ? actual : c.outSize);
  return 0;
}

// The controller whose root hub a handle shows, or null for an ordinary hub.
UsbNode* RootHubController(const OpenDevice& d) {
  // A handle opened by the root hub's name points at the controller itself; a root-hub node leads
  // to its parent controller.
  if (d.usbRootHub) return d.usb;
  return IsRootHub(*d.usb) ? d.usb->parent : nullptr;
}

int PortCount(const OpenDevice& d) {
  UsbNode* controller = RootHubController(d);
  // An ordinary hub counts its own ports; a root-hub view prefers the root-hub node under the
  // controller and falls back to the controller's count.
  if (!controller) return d.usb->ports;
  for (auto& n : Machine().usbNodes)
    if (n->parent == controller && IsRootHub(*n)) return n->ports;
  return controller->ports;
}

// The node on a port of the hub a handle shows, or null for an empty port.
UsbNode* NodeOnPort(const OpenDevice& d, int port) {
  UsbNode* controller = RootHubController(d);
  for (auto& n : Machine().usbNodes) {
    if (n->port != port || !n->parent) continue;
    // In a root-hub view a port may belong to the controller directly or to its root-hub node; the
    // first node in list order wins, and parentless nodes are skipped above.
    if (controller ? (n->parent == controller || (IsRootHub(*n->parent) && n->parent->parent == controller))
                   : n->parent == d.usb)
      return n.get();
  }
  return nullptr;
}

// Writes only the nonzero fields, so callers pass zeroed memory; string indexes 1, 2 and 3 match
// those Descriptor answers, and 0 marks an absent text.
void PutDeviceDescriptor(BYTE* p, const UsbNode& n) {
  p[0] = 18;
  p[1] = 1;
  Set16(p + 2, n.bcdUsb);
  p[4] = n.kind == UsbKind::Hub ? 9 : 0;
  p[7] = 64;
  Set16(p + 8, n.vendorId);
  Set16(p + 10, n.productId);
  Set16(p + 12, 0x100);
  p[14] = n.manufacturer.empty() ? 0 : 1;
  p[15] = n.product.empty() ? 0 : 2;
  p[16] = n.serial.empty() ? 0 : 3;
  p[17] = 1;
}

DWORD ConnectionInformation(IoctlCall& c) {
  // The packed fixed part is 35 bytes: index, 18-byte device descriptor, configuration, speed, hub
  // flag, 2-byte address, 4-byte pipe count, 4-byte status; each pipe adds an 11-byte record.
  const size_t kFixed = 35, kPipe = 11;
  if (c.inSize < 4 || c.outSize < kFixed) return ERROR_INVALID_PARAMETER;
  int port = static_cast<int>(Get32(c.in));
  if (port < 1 || port > PortCount(c.device)) return ERROR_INVALID_PARAMETER;
  UsbNode* n = NodeOnPort(c.device, port);
  BYTE reply[kFixed] = {};
  Set32(reply, static_cast<uint32_t>(port));
  size_t pipes = 0;
  // An empty port answers its index with everything else zero, status included, and no pipes.
  if (n) {
    PutDeviceDescriptor(reply + 4, *n);
    reply[22] = 1;
    reply[23] = n->lowSpeed ? 1 : 0;
    reply[24] = n->kind == UsbKind::Hub ? 1 : 0;
    Set16(reply + 25, static_cast<uint16_t>(port + 1));
    // A non-negative openPipes overrides the count, which can then differ from the number of pipe
    // records written.
    Set32(reply + 27, static_cast<uint32_t>(n->openPipes >= 0 ? n->openPipes : static_cast<int>(n->pipes.size())));
    Set32(reply + 31, 1);  // DeviceConnected
    pipes = n->pipes.size();
    // Only whole records that fit: a 60-byte buffer holds (60 - 35) / 11 = 2.
    if (pipes > (c.outSize - kFixed) / kPipe) pipes = (c.outSize - kFixed) / kPipe;
  }
  memcpy(c.out, reply, kFixed);
  for (size_t i = 0; i < pipes; ++i) {
    BYTE* e = c.out + kFixed + i * kPipe;
    memset(e, 0, kPipe);
    // A 7-byte endpoint descriptor with IN addresses numbered from 1 and interval 1; the record's
    // last 4 bytes stay zero.
    e[0] = 7;
    e[1] = 5;
    e[2] = static_cast<BYTE>(0x81 + i);
    e[3] = n->pipes[i].attributes;
    Set16(e + 4, n->pipes[i].maxPacket);
    e[6] = 1;
  }
  c.returned = static_cast<DWORD>(kFixed + pipes * kPipe);
  return 0;
}

DWORD NodeInformation(IoctlCall& c) {
  const size_t kSize = 76;
  if (c.outSize < kSize) return ERROR_INVALID_PARAMETER;
  memset(c.out, 0, kSize);
  // A 9-byte hub descriptor of type 0x29 follows the node type at 0, which stays zero, with the
  // port count as its first field.
  c.out[4] = 9;
  c.out[5] = 0x29;
  c.out[6] = static_cast<BYTE>(PortCount(c.device));
  c.returned = kSize;
  return 0;
}

DWORD ConnectionDriverKey(IoctlCall& c) {
  // Ten bytes hold the echoed index and NameReply's minimum at offset 4.
  if (c.inSize < 4 || c.outSize < 10) return ERROR_INVALID_PARAMETER;
  int port = static_cast<int>(Get32(c.in));
  UsbNode* n = port >= 1 && port <= PortCount(c.device) ? NodeOnPort(c.device, port) : nullptr;
  if (!n) return ERROR_INVALID_PARAMETER;
  Set32(c.out, static_cast<uint32_t>(port));
  return NameReply(c, 4, n->driverKey);
}

// GET_DESCRIPTOR of the device or of a string, through the hub.
DWORD Descriptor(IoctlCall& c) {
  const size_t kHeader = 12;
  // Input is the 4-byte port then an 8-byte setup packet, echoed back ahead of the data.
  if (c.inSize < kHeader || c.outSize < kHeader) return ERROR_INVALID_PARAMETER;
  int port = static_cast<int>(Get32(c.in));
  UsbNode* n = port >= 1 && port <= PortCount(c.device) ? NodeOnPort(c.device, port) : nullptr;
  if (!n) return ERROR_INVALID_PARAMETER;
  const BYTE* setup = c.in + 4;
  uint16_t value = Get16(setup + 2), length = Get16(setup + 6);
  // Only a standard device-to-host GET_DESCRIPTOR is answered; wValue's high byte is the type and
  // its low byte the index.
  if (setup[0] != 0x80 || setup[1] != 6) return ERROR_GEN_FAILURE;
  BYTE data[256] = {};
  size_t size = 0;
  if (value >> 8 == 1) {
    PutDeviceDescriptor(data, *n);
    size = 18;
  } else if (value >> 8 == 3) {
    uint8_t index = static_cast<uint8_t>(value);
    if (index == 0) {
      // String index 0 lists one language, 0x0409.
      const BYTE languages[4] = {4, 3, 0x09, 0x04};
      memcpy(data, languages, 4);
      size = 4;
    } else {
      const std::string* text = index == 1 ? &n->manufacturer : index == 2 ? &n->product : index == 3 ? &n->serial : nullptr;
      if (!text || text->empty()) return ERROR_GEN_FAILURE;
      // At most 126 characters, so the descriptor stays within 254 bytes, fits data and its
      // one-byte length; each character is widened by its low byte alone.
      size_t units = text->size() < 126 ? text->size() : 126;
      size = 2 + 2 * units;
      // A node marked brokenStrings reports a zero length while the text still follows.
      data[0] = n->brokenStrings ? 0 : static_cast<BYTE>(size);
      data[1] = 3;
      for (size_t i = 0; i < units; ++i) data[2 + 2 * i] = static_cast<BYTE>((*text)[i]);
    }
  } else {
    return ERROR_GEN_FAILURE;
  }
  // Cut first to the setup packet's wLength, then to the room after the echoed header.
  if (size > length) size = length;
  if (size > c.outSize - kHeader) size = c.outSize - kHeader;
  if (c.out != c.in) memmove(c.out, c.in, kHeader);
  memcpy(c.out + kHeader, data, size);
  c.returned = static_cast<DWORD>(kHeader + size);
  return 0;
}

}  // namespace

DWORD UsbIoctl(IoctlCall& c) {
  // The lock is held for the whole call, since the node walks read the shared machine state.
  Locked lock;
  bool hub = c.device.usbRootHub || c.device.usb->kind == UsbKind::Hub;
  // A controller handle not opened as a root hub answers only its driver key and root-hub name; a
  // non-hub device answers nothing.
  if (!hub && c.device.usb->kind == UsbKind::Controller) {
    if (c.code == kHcdDriverKeyName) return NameReply(c, 0, c.device.usb->driverKey);
    if (c.code == kRootHubNameOrNodeInformation) return NameReply(c, 0, c.device.usb->rootHubName);
    return ERROR_INVALID_FUNCTION;
  }
  if (!hub) return ERROR_INVALID_FUNCTION;
  switch (c.code) {
    case kRootHubNameOrNodeInformation: return NodeInformation(c);
    case kNodeConnectionInformation: return ConnectionInformation(c);
    case kNodeConnectionDriverKeyName: return ConnectionDriverKey(c);
    case kDescriptorFromNodeConnection: return Descriptor(c);
    default: return ERROR_INVALID_FUNCTION;
  }
}

}  // namespace emu

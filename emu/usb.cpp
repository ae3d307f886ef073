// The bench's USB tree: parsing, defaults and lookups.
#include "emu/usb.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace emu {

// InterfaceClass picks one of the first three GUIDs by node kind as the suffix of InterfacePath.
// FinishUsb builds default driver keys under kUsbSetupClass, and the root hub name it makes up
// ends in kUsbHubInterface.
const GUID kUsbControllerInterface = {0x3ABF6F2D, 0x71C4, 0x462A, {0x8A, 0x92, 0x1E, 0x68, 0x61, 0xE6, 0xAF, 0x27}};
const GUID kUsbHubInterface = {0xF18A0E88, 0xC30C, 0x11D0, {0x88, 0x15, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0xD8}};
const GUID kUsbDeviceInterface = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
const GUID kUsbSetupClass = {0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

namespace {

// strtoll with base 0 reads "0x200" as 512 and "017" as octal. The whole text must be consumed and
// the value must lie in [low, high] inclusive, so "12abc" fails at 'a'. Empty text fails before
// parsing, but on any other failure value has already been overwritten.
bool Number(const std::string& text, long long low, long long high, long long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = strtoll(text.c_str(), &end, 0);
  return *end == '\0' && value >= low && value <= high;
}

// Only yes or no, in any case, are accepted; on any other text value keeps what it held and false
// is returned.
bool Flag(const std::string& text, bool& value) {
  std::string t = Lower(text);
  if (t == "yes") value = true;
  else if (t == "no") value = false;
  else return false;
  return true;
}

// "bulk:512 interrupt:8 ..." into pipes.
bool ParsePipes(const std::string& text, std::vector<UsbPipe>& pipes) {
  // A type's index in this table becomes attributes: control 0, isochronous 1, bulk 2, interrupt
  // 3. This is why FinishUsb's default UsbPipe{2, 512} is a bulk pipe.
  static const char* const kTypes[] = {"control", "isochronous", "bulk", "interrupt"};
  std::istringstream in(text);
  std::string word;
  // Cleared first, so a parse that fails keeps only the words before the bad one. Empty text
  // leaves no pipes, which FinishUsb later replaces with its defaults.
  pipes.clear();
  while (in >> word) {
    size_t colon = word.find(':');
    if (colon == std::string::npos) return false;
    UsbPipe pipe;
    bool known = false;
    for (uint8_t t = 0; t < 4; ++t)
      if (SameText(word.substr(0, colon), kTypes[t])) {
        pipe.attributes = t;
        known = true;
      }
    long long size;
    // "interrupt:8" gives attributes 3 and maxPacket 8. A word with no colon, an unknown type such
    // as "foo:8", or a size such as "bulk:70000" fails the whole parse.
    if (!known || !Number(word.substr(colon + 1), 0, 0xFFFF, size)) return false;
    pipe.maxPacket = static_cast<uint16_t>(size);
    pipes.push_back(pipe);
  }
  return true;
}

}  // namespace

// A hub under a controller without a port is that controller's root hub; with a port it sits on one
// of the root hub's ports.
bool IsRootHub(const UsbNode& node) {
  // Port 0 means no port was given. The test needs parent, which is linked only in FinishUsb's
  // first pass, so before that no hub counts as a root hub.
  return node.kind == UsbKind::Hub && node.parent && node.parent->kind == UsbKind::Controller && node.port == 0;
}

std::string UsbNode::InterfacePath() const {
  const GUID* cls = InterfaceClass();
  if (!cls) return std::string();
  std::string path = Lower(instanceId);
  for (char& c : path)
    if (c == '\\') c = '#';
  return "\\\\?\\" + path + "#" + GuidText(*cls);
}

const GUID* UsbNode::InterfaceClass() const {
  switch (kind) {
    case UsbKind::Controller: return &kUsbControllerInterface;
    case UsbKind::Hub: return &kUsbHubInterface;
    default: return deviceInterface ? &kUsbDeviceInterface : nullptr;
  }
}

// A node with no parent, such as a controller, reports 1 as its parent's instance.
DWORD UsbNode::ParentDevInst() const { return parent ? parent->devInst : 1; }

// An unknown kind word adds nothing and returns null. Nodes are appended, so list order fixes each
// node's devInst and default index in FinishUsb.
UsbNode* AddUsbNode(State& state, const std::string& kind, const std::string& name) {
  UsbKind k;
  if (kind == "usb-controller") k = UsbKind::Controller;
  else if (kind == "usb-hub") k = UsbKind::Hub;
  else if (kind == "usb-device") k = UsbKind::Device;
  else return nullptr;
  state.usbNodes.push_back(std::make_unique<UsbNode>());
  UsbNode* node = state.usbNodes.back().get();
  node->name = name;
  node->kind = k;
  return node;
}

// Each key is taken only for the kinds it fits; the same key on another kind falls through to
// "unknown USB key". A failure sets error and returns false through the comma expression. Port
// starts at 1, so 0 keeps meaning "no port".
bool UsbNodeKey(UsbNode& n, const std::string& key, const std::string& value, std::string& error) {
  long long v = 0;
  bool controller = n.kind == UsbKind::Controller, device = n.kind == UsbKind::Device;
  if (key == "driver-key") n.driverKey = value;
  else if (key == "instance-id") n.instanceId = value;
  else if (key == "parent" && !controller) n.parentName = value;
  else if (key == "port" && !controller) {
    if (!Number(value, 1, 255, v)) return error = "port: 1 to 255", false;
    n.port = static_cast<int>(v);
  } else if (key == "ports" && !device) {
    if (!Number(value, 0, 255, v)) return error = "ports: 0 to 255", false;
    n.ports = static_cast<int>(v);
  } else if (key == "hcd" && controller) {
    if (SameText(value, "none")) n.hcd = -1;
    else if (!Number(value, 0, 31, v)) return error = "hcd: 0 to 31 or none", false;
    else n.hcd = static_cast<int>(v);
  } else if (key == "root-hub-name" && controller) n.rootHubName = value;
  else if (key == "vendor-id" && !controller) {
    if (!Number(value, 0, 0xFFFF, v)) return error = "vendor-id: a 16-bit number", false;
    n.vendorId = static_cast<uint16_t>(v);
  } else if (key == "product-id" && !controller) {
    if (!Number(value, 0, 0xFFFF, v)) return error = "product-id: a 16-bit number", false;
    n.productId = static_cast<uint16_t>(v);
  } else if (key == "bcd-usb" && !controller) {
    if (!Number(value, 0, 0xFFFF, v)) return error = "bcd-usb: a 16-bit number", false;
    n.bcdUsb = static_cast<uint16_t>(v);
  } else if (key == "low-speed" && device) {
    if (!Flag(value, n.lowSpeed)) return error = "yes or no expected", false;
  } else if (key == "manufacturer" && device) n.manufacturer = value;
  else if (key == "product" && device) n.product = value;
  else if (key == "serial" && device) n.serial = value;
  else if (key == "pipes" && device) {
    if (!ParsePipes(value, n.pipes)) return error = "pipes: TYPE:SIZE words (bulk:512 interrupt:8)", false;
  } else if (key == "open-pipes" && device) {
    if (!Number(value, 0, 0xFFFF, v)) return error = "open-pipes: a number", false;
    n.openPipes = static_cast<int>(v);
  } else if (key == "broken-strings" && device) {
    if (!Flag(value, n.brokenStrings)) return error = "yes or no expected", false;
  } else if (key == "interface" && device) {
    if (!Flag(value, n.deviceInterface)) return error = "yes or no expected", false;
  } else if (key == "disk" && device) n.diskName = value;
  else return error = "unknown USB key " + key, false;
  return true;
}

// Numbers every node from 0x300 in list order and links parents by name over the whole list. A
// parent declared later is still found, the last of several same-named nodes wins, and a device is
// never a parent. A controller whose hcd is still -2 takes its place among controllers, so the
// second controller gets hcd 1.
bool FinishUsb(State& state, std::string& error) {
  DWORD nextDevInst = 0x300;
  int controllers = 0, index = 0;
  for (auto& n : state.usbNodes) {
    n->devInst = nextDevInst++;
    if (n->kind == UsbKind::Controller) {
      if (n->hcd == -2) n->hcd = controllers;
      ++controllers;
      continue;
    }
    for (auto& p : state.usbNodes)
      if (SameText(p->name, n->parentName) && p->kind != UsbKind::Device) n->parent = p.get();
    if (!n->parent) return error = "USB node " + n->name + " needs a parent controller or hub", false;
    if (n->port == 0 && !IsRootHub(*n)) return error = "USB node " + n->name + " needs a port", false;
  }
  // index counts every node, not only controllers. A controller third in the list gets DEV_3B32
  // and suffix 02.
  for (auto& n : state.usbNodes) {
    char text[160];
    if (n->kind == UsbKind::Controller) {
      if (n->instanceId.empty()) {
        snprintf(text, sizeof text, "PCI\\VEN_8086&DEV_%04X&SUBSYS_00000000&REV_00\\3&11583659&0&%02X", 0x3B30 + index, index);
        n->instanceId = text;
      }
    } else if (n->instanceId.empty()) {
      // A root hub with devInst 0x301 gets USB\ROOT_HUB20\4&00000301&0. Any other node without a
      // serial uses devInst in decimal and its port, so 0x302 on port 1 gives ...\5&770&0&1.
      if (IsRootHub(*n)) snprintf(text, sizeof text, "USB\\ROOT_HUB20\\4&%08lX&0", static_cast<unsigned long>(n->devInst));
      else snprintf(text, sizeof text, "USB\\VID_%04X&PID_%04X\\%s", n->vendorId, n->productId,
                    n->serial.empty() ? ("5&" + std::to_string(n->devInst) + "&0&" + std::to_string(n->port)).c_str()
                                      : n->serial.c_str());
      n->instanceId = text;
    }
    if (n->driverKey.empty()) {
      // Index 5 gives the setup class GUID text followed by \0005.
      snprintf(text, sizeof text, "%s\\%04d", GuidText(kUsbSetupClass).c_str(), index);
      n->driverKey = text;
    }
    // A multi-bay dock's one device carries several disks: blank-separated names.
    for (size_t at = 0; at < n->diskName.size();) {
      size_t end = n->diskName.find(' ', at);
      if (end == std::string::npos) end = n->diskName.size();
      const std::string name = n->diskName.substr(at, end - at);
      at = end + 1;
      if (name.empty()) continue;
      Disk* disk = nullptr;
      for (auto& d : state.disks)
        if (SameText(d->name, name)) disk = d.get();
      if (!disk) return error = "USB device " + n->name + ": no disk named " + name, false;
      disk->parentDevInst = n->devInst;
    }
    if (n->kind == UsbKind::Device && n->pipes.empty()) n->pipes = {UsbPipe{2, 512}, UsbPipe{2, 512}};
    ++index;
  }
  // A controller's root hub name: its declared root hub's interface path, else a made-up one.
  for (auto& c : state.usbNodes) {
    if (c->kind != UsbKind::Controller || !c->rootHubName.empty()) continue;
    for (auto& h : state.usbNodes)
      if (h->parent == c.get() && IsRootHub(*h)) c->rootHubName = h->InterfacePath().substr(4);
    if (c->rootHubName.empty()) {
      char text[96];
      snprintf(text, sizeof text, "USB#ROOT_HUB20#4&%08lX&0#", static_cast<unsigned long>(c->devInst));
      c->rootHubName = text + GuidText(kUsbHubInterface);
    }
  }
  return true;
}

// A linear search; returns null when no node has that number.
UsbNode* UsbNodeOfDevInst(DWORD devInst) {
  for (auto& n : Machine().usbNodes)
    if (n->devInst == devInst) return n.get();
  return nullptr;
}

// rest is the device path after its four-character prefix. A controller answers to "hcdN" only
// while its hcd is not negative. Matching its root hub name sets rootHub but returns the
// controller, not the hub node. Otherwise any node matches by interface path, and the first match
// in list order wins.
UsbNode* ResolveUsbPath(const std::string& rest, bool& rootHub) {
  rootHub = false;
  std::string lower = Lower(rest);
  for (auto& n : Machine().usbNodes) {
    if (n->kind == UsbKind::Controller) {
      if (n->hcd >= 0 && lower == "hcd" + std::to_string(n->hcd)) return n.get();
      if (SameText(n->rootHubName, rest)) {
        rootHub = true;
        return n.get();
      }
    }
    std::string path = n->InterfacePath();
    if (!path.empty() && SameText(path.substr(4), rest)) return n.get();
  }
  return nullptr;
}

const char* UsbDeviceDescription(const UsbNode& node) {
  switch (node.kind) {
    case UsbKind::Controller: return "Standard Enhanced PCI to USB Host Controller";
    case UsbKind::Hub: return IsRootHub(node) ? "USB Root Hub" : "Generic USB Hub";
    // A device counts as mass storage whenever a disk name was given for it, whether or not that
    // name is still in use.
    default: return node.diskName.empty() ? "USB Composite Device" : "USB Mass Storage Device";
  }
}

// Changes hcd at run time under the lock, so the next path lookup sees it; of several same-named
// controllers, the last is changed. "none" sets -1, so no "hcdN" path reaches it. Any value
// outside 0 to 31 leaves hcd as it was.
DWORD SetUsbHcd(const std::string& name, const std::string& number, std::string& error) {
  Locked lock;
  UsbNode* controller = nullptr;
  for (auto& n : Machine().usbNodes)
    if (n->kind == UsbKind::Controller && SameText(n->name, name)) controller = n.get();
  if (!controller) {
    error = "no USB controller named " + name;
    return ERROR_FILE_NOT_FOUND;
  }
  long long v;
  if (SameText(number, "none")) controller->hcd = -1;
  else if (Number(number, 0, 31, v)) controller->hcd = static_cast<int>(v);
  else {
    error = "hcd: 0 to 31 or none";
    return ERROR_INVALID_PARAMETER;
  }
  return 0;
}

}  // namespace emu

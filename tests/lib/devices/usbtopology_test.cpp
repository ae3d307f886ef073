// The USB list and topology on the emulator's USB tree: node types, port numbers on hubs and root
// hubs (found by driver key), connection information and strings, and host-controller numbers.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>

#include "benchfiles.h"
#include "lib/devices/deviceregistry.h"
#include "lib/devices/diskquery.h"
#include "lib/devices/ntata.h"
#include "lib/devices/usbtopology.h"
#include "lib/os/cfgmgr.h"
#include "lib/os/osentries.h"
#include "lib/usb/usbdescriptors.h"
#include "lib/usb/usbhubioctl.h"

namespace {

// Two controllers with HCD names and one without. ehci0 has a root hub device node with the usual
// "USB#ROOT_HUB..." name; xhci1's devices hang directly below it and its root hub is named after
// its PCI function, so those ports are searched by driver key. Port 1 of xhci1 holds a mouse, so
// the first occupied port is never the disk's.
std::string Bench(const std::string& folder) {
  std::string img = folder + "disk.img";
  return "trace = trace.txt\n"
         "[disk sys]\nimage = " + img + "\nbus = sata\ndevice-number = 0\n"
         "[disk jm]\nimage = " + img + "\nbus = usb\ndevice-number = 1\ninquiry-code = j329\nbridge = jmicron\n"
         "[disk asm]\nimage = " + img + "\nbus = usb\ndevice-number = 2\ninquiry-code = j329\nbridge = asmedia\n"
         "[disk hid]\nimage = " + img + "\nbus = usb\ndevice-number = 3\n"
         "[volume c]\ndisk = sys\nletter = C\n"
         "[usb-controller ehci0]\ninstance-id = PCI\\EHCI0\nhcd = 0\n"
         "[usb-hub root0]\nparent = ehci0\ninstance-id = USB\\ROOT0\nports = 4\n"
         "[usb-device other]\nparent = root0\nport = 1\ninstance-id = USB\\OTHER\nvendor-id = 0x0BDA\n"
         "[usb-hub hub1]\nparent = root0\nport = 2\ninstance-id = USB\\HUB1\nports = 4\n"
         "[usb-device jmdev]\nparent = hub1\nport = 3\ninstance-id = USB\\JMDEV\nvendor-id = 0x152D\n"
         "product-id = 0x2339\nmanufacturer = JMicron\nproduct = USB to ATA/ATAPI Bridge\nserial = 0123\n"
         "pipes = bulk:512 bulk:512\ndisk = jm\n"
         "[usb-device broken]\nparent = hub1\nport = 4\ninstance-id = USB\\BROKEN\nmanufacturer = Maker\n"
         "broken-strings = yes\npipes = interrupt:512 bulk:512\nbcd-usb = 0x300\n"
         "[usb-controller xhci1]\ninstance-id = PCI\\XHCI1\nhcd = 1\n"
         "root-hub-name = PCI#VEN_8086&DEV_A12F#3&11583659&0&A0\nports = 6\n"
         "[usb-device mouse]\nparent = xhci1\nport = 1\ninstance-id = USB\\MOUSE\nvendor-id = 0x046D\n"
         "low-speed = yes\npipes = bulk:8\n"
         "[usb-device asmdev]\nparent = xhci1\nport = 3\ninstance-id = USB\\ASMDEV\nvendor-id = 0x174C\n"
         "disk = asm\n"
         "[usb-device hidden]\nparent = xhci1\nport = 2\ninstance-id = USB\\HIDDEN\nvendor-id = 0x0781\n"
         "interface = no\ndisk = hid\n"
         "[usb-hub hub2]\nparent = xhci1\nport = 4\ninstance-id = USB\\HUB2\n"
         "[usb-device flood]\nparent = xhci1\nport = 5\ninstance-id = USB\\FLOOD\nopen-pipes = 40\n"
         "pipes = bulk:512 bulk:512 bulk:512 bulk:512 bulk:512 bulk:512 bulk:512 bulk:512 bulk:512 bulk:512 "
         "bulk:512 bulk:512 bulk:512 bulk:512 bulk:512 bulk:512 bulk:512 bulk:512 bulk:512 bulk:512 "
         "bulk:512 bulk:512 bulk:512 bulk:512 bulk:512 bulk:512 bulk:512 bulk:512 bulk:512 bulk:512 "
         "bulk:512 bulk:512 bulk:512 bulk:512 bulk:512 bulk:512 bulk:512 bulk:512 bulk:512 interrupt:64\n"
         "[usb-controller ohci2]\ninstance-id = PCI\\OHCI2\nhcd = none\n"
         "[usb-device cam]\nparent = ohci2\nport = 2\ninstance-id = USB\\CAM\n";
}

int EmuControl(const char* command) {
  HMODULE dll = GetModuleHandleA("deviceemu.dll");
  auto control = dll ? reinterpret_cast<int (*)(const char*)>(reinterpret_cast<void*>(GetProcAddress(dll, "EmuControl")))
                     : nullptr;
  return control ? control(command) : -1;
}

class UsbTopologyTest : public ::testing::Test {
 protected:
  clDeviceList* usb = nullptr;
  clDeviceList* disks = nullptr;

  void SetUp() override {
    std::string folder = benchfiles::TestFolder();
    ASSERT_TRUE(benchfiles::WriteFileBytes(folder + "disk.img", benchfiles::PatternImage(64, 512)));
    benchfiles::UseBench(Bench(folder));
    usb = CreateUsbList();
    disks = CreateDiskList();
    ASSERT_TRUE(RegisterDeviceList(usb));
    ASSERT_TRUE(RegisterDeviceList(disks));
    FillDeviceLists(nullptr);
    ASSERT_TRUE(OsDeviceEmulatorActive());
  }

  // The member whose device instance id is `id`.
  clWinUsb* Node(const char* id) {
    for (clDevice* d = FirstDevice(usb); d; d = NextDevice(d)) {
      char* text = CmGetDeviceId(d->DevInst);
      bool same = text && _stricmp(text, id) == 0;
      free(text);
      if (same)
        return static_cast<clWinUsb*>(d);
    }
    ADD_FAILURE() << "no USB member " << id;
    return nullptr;
  }

  clDisk* DiskNumber(int n) { return static_cast<clDisk*>(FindDeviceByNumber(disks, n)); }
};

TEST_F(UsbTopologyTest, MembersGetTheirClassesType) {
  const struct {
    const char* id;
    int type;
  } cases[] = {
      {"PCI\\EHCI0", 1}, {"PCI\\XHCI1", 1}, {"PCI\\OHCI2", 1}, {"USB\\ROOT0", 2}, {"USB\\HUB1", 2},
      {"USB\\HUB2", 2},  {"USB\\JMDEV", 3}, {"USB\\MOUSE", 3}, {"USB\\CAM", 3}, {"USB\\ASMDEV", 3},
      // Without a device interface it is known only through the USB setup class.
      {"USB\\HIDDEN", 255},
  };
  int members = 0;
  for (clDevice* d = FirstDevice(usb); d; d = NextDevice(d))
    ++members;
  EXPECT_EQ(14, members);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    clWinUsb* node = Node(c.id);
    ASSERT_TRUE(node);
    EXPECT_EQ(c.type, node->UsbNodeType);
  }
}

TEST_F(UsbTopologyTest, PortNumbersOnHubsAndRootHubs) {
  // A setup-class member has no place in the tree until it is confirmed as a device.
  EXPECT_EQ(-1, GetUsbPortNumber(Node("USB\\HIDDEN")));
  ASSERT_TRUE(ConfirmUsbDevice(Node("USB\\HIDDEN")));
  const struct {
    const char* id;
    int port;
  } cases[] = {
      {"USB\\OTHER", 1}, {"USB\\HUB1", 2},  {"USB\\JMDEV", 3},  {"USB\\BROKEN", 4},
      // xhci1's root hub is searched by driver key: port 1 holds the mouse, not the disk's bridge.
      {"USB\\MOUSE", 1}, {"USB\\HIDDEN", 2}, {"USB\\ASMDEV", 3}, {"USB\\HUB2", 4}, {"USB\\FLOOD", 5},
      // A root hub named the usual way is not searched: a hub there is on port 0, a device on none.
      {"USB\\ROOT0", 0}, {"USB\\CAM", -1},
      // Controllers have no parent node.
      {"PCI\\EHCI0", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(c.port, GetUsbPortNumber(Node(c.id)));
  }
}

TEST_F(UsbTopologyTest, ConnectionInformationOfTheDiskDevices) {
  uint8_t* info = GetUsbDeviceConnectionInfo(Node("USB\\JMDEV"));
  ASSERT_TRUE(info);
  EXPECT_EQ(0x152D, UsbVendorId(UsbConnectionDeviceDescriptor(info)));
  EXPECT_EQ(0x2339, UsbProductId(UsbConnectionDeviceDescriptor(info)));
  EXPECT_EQ(0x200, GetUsbVersion(info));
  free(info);

  // The bridge choice asks for the vendor of a confirmed device only; found through the disk, the
  // setup-class member becomes a device.
  EXPECT_EQ(0x152D, GetUsbParentVendorId(DiskNumber(1)));
  EXPECT_EQ(0x174C, GetUsbParentVendorId(DiskNumber(2)));  // through the root hub
  EXPECT_EQ(0, GetUsbParentVendorId(DiskNumber(3)));
  EXPECT_EQ(0, GetUsbParentVendorId(DiskNumber(0)));
  EXPECT_EQ(0, GetUsbParentVendorId(nullptr));
  clWinUsb* hidden = Node("USB\\HIDDEN");
  EXPECT_EQ(hidden, GetUsbDeviceOfDisk(DiskNumber(3)));
  EXPECT_EQ(3, hidden->UsbNodeType);
  EXPECT_EQ(0x0781, GetUsbParentVendorId(DiskNumber(3)));
  EXPECT_EQ(Node("USB\\JMDEV"), GetUsbDeviceOfDisk(DiskNumber(1)));
  EXPECT_EQ(nullptr, GetUsbDeviceOfDisk(DiskNumber(0)));

  // Low speed with no packet size that tells: 1.0. A first non-bulk pipe of 512 bytes: 2.0,
  // whatever bcdUSB says.
  info = GetUsbDeviceConnectionInfo(Node("USB\\MOUSE"));
  ASSERT_TRUE(info);
  EXPECT_EQ(0x100, GetUsbVersion(info));
  free(info);
  info = GetUsbDeviceConnectionInfo(Node("USB\\BROKEN"));
  ASSERT_TRUE(info);
  EXPECT_EQ(0x200, GetUsbVersion(info));
  free(info);

  EXPECT_EQ(nullptr, GetUsbDeviceConnectionInfo(Node("USB\\CAM")));
}

// The same JMicron code behind two USB devices: the ASMedia vendor on xhci1's port 3 (port 1 holds
// a mouse) makes it an ASMedia bridge, so no JMicron command reaches the ASMedia chip.
TEST_F(UsbTopologyTest, BridgeChoiceFollowsTheDisksOwnUsbDevice) {
  const struct {
    int number;
    uint16_t chip;
  } cases[] = {{1, 0x2329}, {2, 0x2105}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    clDisk* disk = DiskNumber(c.number);
    ASSERT_TRUE(disk);
    DetectBridgeChipId(disk);
    EXPECT_EQ(c.chip, disk->BridgeChipId);
  }
}

TEST_F(UsbTopologyTest, PipeCountIsCappedAtTheBuffer) {
  // 40 open pipes reported, 30 fit: the interrupt pipe past the buffer is never read.
  uint8_t* info = GetUsbDeviceConnectionInfo(Node("USB\\FLOOD"));
  ASSERT_TRUE(info);
  EXPECT_EQ(40u, info[27] | info[28] << 8);
  EXPECT_EQ(30u, UsbConnectionPipeCount(info));
  EXPECT_EQ(0x200, GetUsbVersion(info));
  free(info);
}

TEST_F(UsbTopologyTest, StringDescriptors) {
  HANDLE hub = OpenUsbParentHub(Node("USB\\JMDEV"));
  ASSERT_NE(INVALID_HANDLE_VALUE, hub);
  const struct {
    int port;
    uint8_t index;
    const char* text;  // null: no text
  } cases[] = {
      {3, 1, "JMicron"}, {3, 2, "USB to ATA/ATAPI Bridge"}, {3, 3, "0123"},
      {3, 0, nullptr},   // index 0 is the language list, never asked
      {3, 7, nullptr},   // no such string
      {4, 1, nullptr},   // a descriptor whose length byte is 0
      {2, 1, nullptr},   // an empty port
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "port " << c.port << " index " << int(c.index));
    char* text = GetUsbStringDescriptor(hub, c.port, c.index);
    if (c.text)
      EXPECT_STREQ(c.text, text);
    else
      EXPECT_EQ(nullptr, text);
    free(text);
  }
  EXPECT_EQ(4, GetHubPortCount(hub));
  OsCloseHandle(hub);
}

TEST_F(UsbTopologyTest, HostControllerNumbersStayAsFirstGiven) {
  clWinUsb* ehci = Node("PCI\\EHCI0");
  clWinUsb* xhci = Node("PCI\\XHCI1");
  clWinUsb* ohci = Node("PCI\\OHCI2");
  EXPECT_EQ(1, GetUsbHcdNumber(ehci));
  EXPECT_EQ(2, GetUsbHcdNumber(xhci));
  EXPECT_EQ(-1, GetUsbHcdNumber(ohci));
  EXPECT_EQ(-1, GetUsbHcdNumber(nullptr));

  // The HCDn names move around; numbers given before stay, a controller without one gets its first.
  ASSERT_EQ(0, EmuControl("hcd ehci0 1"));
  ASSERT_EQ(0, EmuControl("hcd xhci1 0"));
  ASSERT_EQ(0, EmuControl("hcd ohci2 5"));
  RefreshUsbList(usb);
  RefreshUsbList(usb);
  EXPECT_EQ(1, GetUsbHcdNumber(ehci));
  EXPECT_EQ(2, GetUsbHcdNumber(xhci));
  EXPECT_EQ(6, GetUsbHcdNumber(ohci));
  int members = 0;
  for (clDevice* d = FirstDevice(usb); d; d = NextDevice(d))
    ++members;
  EXPECT_EQ(14, members);  // a refresh adds nobody twice
}

TEST_F(UsbTopologyTest, ControllerDriverKeysAndRootHubs) {
  HANDLE hcd = OpenDeviceReadOnly("HCD1");
  ASSERT_NE(INVALID_HANDLE_VALUE, hcd);
  uint8_t* key = GetHcdDriverKeyName(hcd);
  ASSERT_TRUE(key);
  EXPECT_EQ(Node("PCI\\XHCI1"), FindUsbControllerByDriverKey(usb, UsbNameAt(key, 4)));
  free(key);
  uint8_t* name = GetRootHubName(hcd);
  ASSERT_TRUE(name);
  EXPECT_STREQ(L"PCI#VEN_8086&DEV_A12F#3&11583659&0&A0", UsbNameAt(name, 4));
  free(name);
  HANDLE root = OpenRootHub(hcd);
  ASSERT_NE(INVALID_HANDLE_VALUE, root);
  EXPECT_EQ(6, GetHubPortCount(root));
  OsCloseHandle(root);
  OsCloseHandle(hcd);
  EXPECT_EQ(nullptr, FindUsbControllerByDriverKey(usb, L"{36fc9e60-c465-11cf-8056-444553540000}\\9999"));

  // ehci0's root hub is the hub device node of the bench.
  HANDLE hub = OpenUsbRootHubOf(Node("PCI\\EHCI0"));
  ASSERT_NE(INVALID_HANDLE_VALUE, hub);
  EXPECT_EQ(4, GetHubPortCount(hub));
  OsCloseHandle(hub);
}

}  // namespace

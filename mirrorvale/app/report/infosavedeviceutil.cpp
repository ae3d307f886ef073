// Controllers, the USB tree and optical drives of the details report.
#include "lib/os/sysinfo.h"  // winsock2 before windows.h

#include <cstdlib>

#include "lib/base/heapblock.h"
#include "lib/devices/deviceregistry.h"
#include "lib/devices/usbtopology.h"
#include "lib/os/handles.h"
#include "lib/os/osentries.h"
#include "lib/storage/storageioctl.h"
#include "lib/usb/usbdescriptors.h"
#include "lib/usb/usbhubioctl.h"
#include "mirrorvale/app/report/infofileutil.h"
#include "mirrorvale/app/report/infosavesections.h"

namespace {

// Setup class GUIDs for disk controllers, SCSI adapters and USB, used for both the class device
// lines and the class filters.
const GUID kHdcClass = {0x4D36E96A, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
const GUID kScsiAdapterClass = {0x4D36E97B, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
const GUID kUsbClass = {0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

void WriteStringLine(DetailsFile& out, HANDLE hub, int port, uint8_t index, const char* label)
{
  // String index 0 means the descriptor has no such string. No request is made and empty brackets
  // are printed.
  zerk::HeapBlock<char> text(index ? GetUsbStringDescriptor(hub, port, index) : nullptr);
  out.Line(Printf(" %s = [%s]", label, text ? text.get() : ""));
}

void WritePortLines(DetailsFile& out, clDevice* member, int port)
{
  // The parent hub is opened for the member. Port information and string descriptors are then
  // requested from that hub for the given port.
  zerk::FileHandle hub(OpenUsbParentHub(member));
  if (!hub) {
    out.Line(" ** Open Parent Hub fail");
    return;
  }
  zerk::HeapBlock<uint8_t> info(GetUsbPortInformation(hub.Get(), port));
  if (!info) {
    out.Line(" ** Get Port Information fail");
    return;
  }
  out.Line(Printf(" USB Version = [%X]", unsigned(GetUsbVersion(info.get()))));
  // Bytes 14 and 15 of a USB device descriptor are the manufacturer and product string indexes.
  // Without a descriptor, index 0 is passed.
  const uint8_t* device = UsbConnectionDeviceDescriptor(info.get());
  out.Line(Printf(" VID = [%04X], PID = [%04X]", unsigned(UsbVendorId(device)), unsigned(UsbProductId(device))));
  WriteStringLine(out, hub.Get(), port, device ? device[14] : 0, "Manufacturer");
  WriteStringLine(out, hub.Get(), port, device ? device[15] : 0, "Product");
}

void WritePortNumber(DetailsFile& out, int port)
{
  if (port < 0)
    out.Line(" ** PortNumber fail");
  else
    out.Line(Printf(" PortNumber = [%i]", port));
}

void WriteUsbMember(DetailsFile& out, clDevice* member)
{
  // Members of the USB list are read as clWinUsb for their node type. A node type other than
  // controller, hub or device writes nothing, not even the closing blank line.
  const uint8_t type = static_cast<clWinUsb*>(member)->UsbNodeType;
  if (type == kUsbNodeController) {
    out.Line(Printf(" USB Hci [%08X] :", unsigned(member->DevInst)));
    WriteDevNodeBlock(out, member->DevInst);
    out.Line(Printf(" HCD No : %i", GetUsbHcdNumber(member)));
  } else if (type == kUsbNodeHub) {
    out.Line(Printf(" USB Hub [%08X] :", unsigned(member->DevInst)));
    WriteDevNodeBlock(out, member->DevInst);
    {
      // The hub's port count comes from opening the hub's own device path. Its port number, read
      // next, refers to its place on its parent hub.
      zerk::FileHandle self(OpenDeviceReadOnly(member->GetDevicePath()));
      if (!self)
        out.Line(" ** Open Parent Hub fail");
      else
        out.Line(Printf(" PortCount = [%i]", GetHubPortCount(self.Get())));
    }
    const int port = GetUsbPortNumber(member);
    WritePortNumber(out, port);
    // Only a positive port number leads to the parent-hub query. Port 0 prints its number and
    // nothing more.
    if (port > 0)
      WritePortLines(out, member, port);
  } else if (type == kUsbNodeDevice) {
    out.Line(Printf(" USB Device [%08X] :", unsigned(member->DevInst)));
    WriteDevNodeBlock(out, member->DevInst);
    const int port = GetUsbPortNumber(member);
    WritePortNumber(out, port);
    if (port > 0)
      WritePortLines(out, member, port);
  } else {
    return;
  }
  // A blank line closes each member's block.
  out.End();
}

}  // namespace

void WriteControllerSection(DetailsFile& out)
{
  out.Line("ATA Controller :");
  WriteClassDevices(out, kHdcClass);
  WriteClassFilters(out, kHdcClass);
  out.Line("SCSI Controller :");
  WriteClassDevices(out, kScsiAdapterClass);
  WriteClassFilters(out, kScsiAdapterClass);
}

void WriteUsbSection(DetailsFile& out)
{
  out.Line("USB :");
  WriteClassDevices(out, kUsbClass);
  WriteClassFilters(out, kUsbClass);
  out.End();
  // The walk stops once a write has failed, and removed devices are skipped.
  for (clDevice* d = FirstDevice(GetDeviceList(kDeviceListUsb)); d && out.Ok(); d = NextDevice(d))
    if (d->State != kDeviceRemoved)
      WriteUsbMember(out, d);
}

void WriteOpticalSection(DetailsFile& out)
{
  clDeviceList* list = GetDeviceList(kDeviceListOptical);
  if (!list) {
    out.Line(" * Create OpticalList fail !");
    return;
  }
  for (clDevice* d = FirstDevice(list); d && out.Ok(); d = NextDevice(d)) {
    if (d->State == kDeviceRemoved)
      continue;
    out.Line(Printf("Optical [%i] :", d->GetDeviceNumber()));
    WriteDevNodeBlock(out, d->DevInst);
    // If the optical drive cannot be opened, the failure line replaces the descriptor and number
    // lines, and the block is still closed by the blank line.
    zerk::FileHandle h(OpenDevice(d));
    if (!h) {
      out.Line(" ** Open Optical fail !");
    } else {
      WriteStorageDescriptorLines(out, h.Get());
      WriteDeviceNumberLines(out, h.Get());
    }
    out.End();
  }
}

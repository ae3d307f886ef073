// One instance per dock: the other instances are asked for their bay-0 disk, the user chooses a
// disk of a free dock ("Select Disk"), and the bays are assigned; the pages and the language list.
#include <vector>

#include "bayrunner/engine/harrowindwinvendorfun.h"
#include "bayrunner/ui/baymsg.h"
#include "bayrunner/ui/baytexts.h"
#include "bayrunner/ui/bayui.h"
#include "framework/winctrls.h"
#include "lib/devices/deviceregistry.h"
#include "lib/devices/diskquery.h"
#include "lib/os/langtable.h"
#include "lib/storage/storageioctl.h"
#include "lib/os/osentries.h"

using namespace fw;

namespace {

// Set once by CreatePages; the Show functions switch to these pages, and ProgressPageActive
// compares the active page against the progress page.
clCustomPage* g_selectorPage = nullptr;
clCustomPage* g_progressPage = nullptr;
clCustomPage* g_resultPage = nullptr;

class TFormSelector : public TForm {
 public:
  explicit TFormSelector(TComponent* owner) : TForm(owner) {}
  const wchar_t* ClassName() const override { return L"TFormSelector"; }
};

// An image and a label that act as one clickable button; BuildSelectorForm binds both to the same
// click handler.
struct Pair {
  TImage* image = nullptr;
  TLabel* label = nullptr;
};

// State of one modal selector. The OK and Cancel handlers set accepted before closing the form,
// and ShowSelectorForm returns it. Only the disk selector reads or writes chosen.
struct Selector {
  TForm* form = nullptr;
  TLabel* title = nullptr;
  Pair ok, cancel;
  bool accepted = false;
  TListBox* list = nullptr;
  clDevice* chosen = nullptr;
};
// Both are built once by BuildSelectorForms. The disk list is refilled on every dock lookup; the
// language list is filled only when it is built.
Selector g_disk, g_lang;

// A hung instance must not freeze this one: an instance that does not answer in time is unknown.
constexpr UINT kQueryTimeoutMs = 2000;

// One reply to the instance query. The answer is compared with disk device numbers, and an answer
// of -1 makes the lookup bring that window forward and stop.
struct OtherInstance {
  LRESULT answer;
  HWND window;
};

// A pair without its picture has a null image (the caller's form is then not built).
Pair CreatePair(TForm* f, const wchar_t* name, int png) {
  Pair p;
  p.image = CreatePng(f, (std::wstring(name) + L"Image").c_str(), png);
  // Without the picture the label is never created, so callers need to check only the image.
  if (!p.image) return p;
  p.image->SetCursor(crHandPoint);
  // Stays hidden until ShowSelectorForm shows the pair for the modal run.
  p.image->Hide();
  p.label = CreateWideLabel(f, (std::wstring(name) + L"Label").c_str(), -16);
  p.label->SetCursor(crHandPoint);
  return p;
}

// Both members must be set; BuildSelectorForm stores a form only after both pictures loaded.
void SetPairVisible(Pair& p, bool v) {
  p.image->SetVisible(v);
  p.label->SetVisible(v);
}

// Takes the main form's font, sets the button captions and places both pairs 40 px above the
// bottom, mirrored for right-to-left. On a 500 px wide form read left to right, OK's image sits at
// 8 and Cancel's at 250, each label 8 px right of its image. Read right to left, the images' right
// edges are at 492 and 250, and each label ends 8 px left of its image.
void ApplySelectorFormLanguage(Selector& s) {
  TForm* main = MainForm();
  for (TControl* c : {static_cast<TControl*>(s.title), static_cast<TControl*>(s.ok.label),
                      static_cast<TControl*>(s.cancel.label)}) {
    c->Font.SetName(main->Font.Name());
    c->Font.SetCharset(main->Font.Charset());
  }
  s.ok.label->SetCaption(TextOf(20004));
  s.cancel.label->SetCaption(TextOf(20005));
  const int w = s.form->ClientWidth(), top = s.form->ClientHeight() - 40;
  for (Pair* p : {&s.ok, &s.cancel}) {
    p->image->SetTop(top);
    p->label->SetTop(top + 10);
  }
  if (!MainRightToLeft()) {
    s.ok.image->SetLeft(8);
    s.cancel.image->SetLeft(w / 2);
    for (Pair* p : {&s.ok, &s.cancel}) {
      p->label->SetLeft(p->image->Left() + p->image->Width() + 8);
      p->image->SetAnchors(akLeft | akBottom);
      p->label->SetAnchors(akLeft | akBottom);
    }
  } else {
    s.ok.image->SetLeft(w - 8 - s.ok.image->Width());
    s.cancel.image->SetLeft(w / 2 - s.cancel.image->Width());
    for (Pair* p : {&s.ok, &s.cancel}) {
      p->label->SetLeft(p->image->Left() - 8 - p->label->Width());
      p->image->SetAnchors(akRight | akBottom);
      p->label->SetAnchors(akRight | akBottom);
    }
  }
}

// Resets accepted first, so a form closed without either handler reports false. The pairs are
// visible only during the modal run.
bool ShowSelectorForm(Selector& s) {
  s.accepted = false;
  SetPairVisible(s.ok, true);
  SetPairVisible(s.cancel, true);
  CenterOnMainForm(s.form);
  s.form->ShowModal();
  SetPairVisible(s.ok, false);
  SetPairVisible(s.cancel, false);
  return s.accepted;
}

// Accepts only when a row is selected and it differs from the disk chosen before. The form closes
// with OK either way, so ShowSelectorForm returns accepted, not the modal result.
void DiskOk(void*, TObject*) {
  const int i = g_disk.list->ItemIndex();
  g_disk.accepted = false;
  if (i >= 0) {
    auto* disk = static_cast<clDevice*>(g_disk.list->Item(i).object);
    if (disk != g_disk.chosen) {
      g_disk.chosen = disk;
      g_disk.accepted = true;
    }
  }
  g_disk.form->SetModalResult(mrOk);
}

// Forgets any earlier choice, so ChooseDock returns null.
void DiskCancel(void*, TObject*) {
  g_disk.chosen = nullptr;
  g_disk.accepted = false;
  g_disk.form->SetModalResult(mrCancel);
}

void LangOk(void*, TObject*) {
  g_lang.accepted = true;
  g_lang.form->SetModalResult(mrOk);
}

void LangCancel(void*, TObject*) {
  g_lang.accepted = false;
  g_lang.form->SetModalResult(mrCancel);
}

// Builds a borderless white form 400 px high with a 30 px band and title at the top, the two
// button pairs, and a grey list from y 30 down to 356 (400 - 40 - 4 - 30 = 326 px high) that
// leaves the bottom strip to the buttons. Returns false when either button picture cannot be
// loaded; s.form is set only on success.
bool BuildSelectorForm(Selector& s, const wchar_t* name, int width, TNotifyEvent::Code ok, TNotifyEvent::Code cancel) {
  TForm* main = MainForm();
  auto* f = new TFormSelector(Application);
  f->Name = name;
  f->SetBorderStyle(bsNone);
  f->SetFormStyle(fsStayOnTop);
  f->SetColor(clWhite);
  f->Font.SetName(main->Font.Name());
  f->Font.SetHeight(-16);
  f->SetClientSize(width, 400);
  CreateFrameBox(f);
  auto* band = CreateRectShape(f, 1, 1, 30, width - 2, RGB(51, 153, 204));
  band->SetAnchors(akLeft | akTop | akRight);
  s.title = AddFormTitle(f, L"SelectorTitle", width, 30);
  s.ok = CreatePair(f, L"Ok", 21422);
  s.cancel = CreatePair(f, L"Cancel", 21423);
  if (!s.ok.image || !s.cancel.image) return false;
  s.ok.image->OnClick.Bind(ok);
  s.ok.label->OnClick.Bind(ok);
  s.cancel.image->OnClick.Bind(cancel);
  s.cancel.label->OnClick.Bind(cancel);
  s.list = new TListBox(f);
  s.list->Name = L"SelectorList";
  s.list->SetParent(f);
  s.list->BorderNone = true;
  s.list->SetColor(RGB(220, 220, 220));
  s.list->SetBounds(1, 30, width - 2, 400 - 40 - 4 - 30);
  s.form = f;
  return true;
}

// Each item shows the table's text 20001, read from that table itself, or the table's language
// code when that text is missing. The item's object is the table, which RunLanguageSelector
// matches and installs.
void FillLanguageList() {
  g_lang.list->Clear();
  clZerkObjectList* tables = GetLangTables();
  for (clZerkObject* o = tables ? tables->First() : nullptr; o; o = o->Next()) {
    auto* t = static_cast<clMsgObject*>(o);
    const wchar_t* name = t->GetText(20001);
    g_lang.list->AddItem(name ? name : fw::Widen(t->LanguageCode()), t);
  }
}

// The other instances' answers; false when the array cannot hold them all.
bool CollectOtherInstances(size_t capacity, std::vector<OtherInstance>& out) {
  out.clear();
  // With no disks there is nothing to compare, so no instance is queried.
  if (capacity == 0) return true;
  // Walks every top-level window with the main form's class and caption, skipping this one. A
  // window that is hung, or silent past kQueryTimeoutMs, is left out rather than failing the
  // lookup. The size check comes before sending, so finding more matching windows than capacity
  // fails at once.
  HWND self = MainForm()->Handle();
  HWND w = nullptr;
  while ((w = FindWindowExA(nullptr, w, "TFormBayrunner", "Zerk Bayrunner")) != nullptr) {
    if (w == self) continue;
    if (out.size() == capacity) return false;
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(w, kInstanceQueryMessage, kInstanceQueryParam, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK,
                             kQueryTimeoutMs, &answer))
      continue;
    // Only the low 32 bits of the reply are kept, sign-extended, so a reply of 0xFFFFFFFF becomes
    // -1 and matches the check in FillDiskSelector.
    out.push_back({LRESULT(int32_t(answer)), w});
  }
  return true;
}

// Restores a minimized window before bringing it to the foreground.
void ActivateInstance(HWND w) {
  if (IsIconic(w)) ShowWindow(w, SW_RESTORE);
  SetForegroundWindow(w);
}

// Builds "name - size (drive letters)". GetDisplayName fills DisplayName first. The size stays 0
// when the device cannot be opened, and the letter part is left out when the disk has no drive
// letters.
std::wstring FormatDiskListText(clDevice* disk) {
  disk->GetDisplayName();
  std::wstring text = fw::Widen(disk->DisplayName ? disk->DisplayName : "");
  int64_t length = 0;
  HANDLE h = OpenDevice(disk);
  if (h != INVALID_HANDLE_VALUE) {
    GetDiskLength(h, &length);
    OsCloseHandle(h);
  }
  text += L" - " + FormatByteSize(uint64_t(length));
  const uint32_t mask = GetDiskDriveLetterMask(disk);
  if (mask) text += L" (" + DriveLetterListText(mask) + L")";
  return text;
}

// Callers treat a null result as an unknown USB device.
clDevice* UsbOf(clDevice* disk) { return GetUsbDeviceOfDisk(static_cast<clDisk*>(disk)); }

// Counts the present disks to bound the instance query, then lists each dock candidate that no
// other instance holds. A disk is skipped when its number is another instance's answer or when it
// shares the USB device of such a disk. For example, another instance answers 3: disk 3 is
// skipped, and so is disk 4 if it sits on disk 3's USB device. Returns false when the device list
// is missing, the query overflows or an instance answers -1.
bool FillDiskSelector() {
  clDeviceList* disks = GetDeviceList(kDeviceListDisks);
  if (!disks) return false;
  size_t count = 0;
  for (clDevice* d = FirstDevice(disks); d; d = NextDevice(d))
    if (d->State != kDeviceRemoved) ++count;
  std::vector<OtherInstance> others;
  if (!CollectOtherInstances(count, others)) return false;
  for (const OtherInstance& o : others)
    if (o.answer == -1) {
      ActivateInstance(o.window);
      return false;
    }
  // Every disk that shares the USB device of another instance's bay 0 belongs to that dock.
  std::vector<clDevice*> taken;
  for (const OtherInstance& o : others)
    if (clDevice* d = FindDeviceByNumber(disks, int(o.answer)))
      if (clDevice* usb = UsbOf(d)) taken.push_back(usb);
  for (clDevice* d = FirstDevice(disks); d; d = NextDevice(d)) {
    if (d->State == kDeviceRemoved) continue;
    const int number = d->GetDeviceNumber();
    bool skip = false;
    for (const OtherInstance& o : others) skip = skip || o.answer == number;
    if (!skip && !taken.empty()) {
      clDevice* usb = UsbOf(d);
      // A disk whose USB device is unknown is never skipped by this rule.
      for (clDevice* t : taken) skip = skip || (usb && usb == t);
    }
    if (!skip && IsDockCandidate(number)) g_disk.list->AddItem(FormatDiskListText(d), d);
  }
  return true;
}

// Preselects the previously chosen disk, otherwise the first row. A single candidate is returned
// without showing the form and without updating g_disk.chosen. With several candidates, the user's
// pick is returned only when DiskOk accepted it.
clDevice* ChooseDock() {
  ApplySelectorFormLanguage(g_disk);
  const int n = g_disk.list->Count();
  int select = n ? 0 : -1;
  for (int i = 0; i < n; ++i)
    if (g_disk.list->Item(i).object == g_disk.chosen) select = i;
  g_disk.list->SetItemIndex(select);
  if (n == 0) return nullptr;
  if (n == 1) return static_cast<clDevice*>(g_disk.list->Item(0).object);
  return ShowSelectorForm(g_disk) ? g_disk.chosen : nullptr;
}

// The chosen disk becomes bay 0; the disks on its USB device (all disks when that is not known)
// are asked for their bays.
void AssignBays(clDevice* disk) {
  std::vector<int> candidates;
  clDevice* usb = UsbOf(disk);
  for (clDevice* d = FirstDevice(GetDeviceList(kDeviceListDisks)); d; d = NextDevice(d)) {
    if (d->State == kDeviceRemoved || d == disk) continue;
    // Only disks on bay 0's USB device are asked for their bay: with that device unknown, none is,
    // so a disk of another dock never enters this dock's bay table.
    if (!usb || UsbOf(d) != usb) continue;
    candidates.push_back(d->GetDeviceNumber());
  }
  ChooseDockDisk(disk->GetDeviceNumber(), candidates.data(), int(candidates.size()));
}

// Shows the bottom line before switching pages.
void ActivatePage(clCustomPage* page) {
  g_pages->bottomLine->Show();
  g_pages->SetActivePage(page);
}

}  // namespace

// The language list is filled here, once; the disk list is filled by each RunDockLookup.
bool BuildSelectorForms() {
  if (!BuildSelectorForm(g_lang, L"LanguageSelector", 300, LangOk, LangCancel)) return false;
  FillLanguageList();
  if (!BuildSelectorForm(g_disk, L"DiskSelector", 500, DiskOk, DiskCancel)) return false;
  return true;
}

// Preselects the current language table. That table changes only when the user accepts with a row
// selected; cancelling or selecting nothing returns false and leaves it as it was.
bool RunLanguageSelector() {
  g_lang.title->SetCaption(TextOf(20016));
  ApplySelectorFormLanguage(g_lang);
  // Each item is written in its own language: a character set with CJK glyphs shows them all
  // (the current language's own set when it has one).
  const BYTE charset = LangCharset();
  g_lang.list->Font.SetCharset(charset == ANSI_CHARSET || charset == DEFAULT_CHARSET ? CHINESEBIG5_CHARSET : charset);
  for (int i = 0; i < g_lang.list->Count(); ++i)
    if (g_lang.list->Item(i).object == GetCurrentLangTable()) g_lang.list->SetItemIndex(i);
  if (!ShowSelectorForm(g_lang)) return false;
  const int i = g_lang.list->ItemIndex();
  if (i < 0) return false;
  SetCurrentLangTable(static_cast<clMsgObject*>(g_lang.list->Item(i).object));
  return true;
}

// Adds the pages in order and stops at the first AddPage that fails, so later pages are never
// created.
bool CreatePages() {
  g_selectorPage = NewSelectorPage();
  if (!g_pages->AddPage(g_pages, g_selectorPage)) return false;
  g_progressPage = NewProgressPage();
  if (!g_pages->AddPage(g_pages, g_progressPage)) return false;
  g_resultPage = NewResultPage();
  return g_pages->AddPage(g_pages, g_resultPage);
}

// Fills the disk list, lets the user pick a dock and makes that disk bay 0, then resets the bay
// views and shows the selector page. Device messages are switched on once the disk list is built,
// even when it is empty. Drives are mapped to bays only after the bays are assigned. Returns false
// when any step fails or is cancelled.
bool RunDockLookup() {
  MainForm()->SetCaption(L"Zerk Bayrunner");
  g_disk.title->SetCaption(TextOf(20052));
  g_disk.chosen = nullptr;
  g_disk.list->Clear();
  if (!FillDiskSelector()) return false;
  g_deviceMessages = true;
  if (g_disk.list->Count() == 0) {
    ShowWarningMessage(L"Docking not found.");
    return false;
  }
  clDevice* disk = ChooseDock();
  if (!disk) return false;
  AssignBays(disk);
  ClearBayBrowsers();
  ResetBayTabs();
  ShowSelectorPage();
  EnableShellChanges(true);
  MapAllDrivesToBays();
  return true;
}

void ShowSelectorPage() {
  ActivatePage(g_selectorPage);
  PrepareSelectorPanel();
}

// StartCopyRun returns only after the engine's run ends, so this does too.
void ShowProgressPage() {
  ActivatePage(g_progressPage);
  StartCopyRun();
}

void ShowResultPage() { ActivatePage(g_resultPage); }

// False until the pages exist.
bool ProgressPageActive() { return g_pages && g_pages->ActivePage() == g_progressPage && g_progressPage; }

// Does nothing before the pages exist or when no page is active.
void LayoutActivePage() {
  if (g_pages && g_pages->ActivePage()) g_pages->ActivePage()->Layout();
}

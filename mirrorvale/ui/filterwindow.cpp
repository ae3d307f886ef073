/*
 * Implements the Filter window, a modal form around a TclFolderTreeView that reports back to it as
 * clFolderTreeOwner. On activation the window saves each partition root's count mode and
 * exclusions. It then fills the tree and shows the selected and target sizes. A check change
 * counts the folder's subtree under the busy state before the new state is pushed down and up the
 * tree. OK drops the saves; Cancel, or a close by other means, restores them first. busyDepth_
 * pairs each FilterBusyOn with one device-change hold, and counting_ tells Cancel and the close
 * query that a count is running.
 */
#include "mirrorvale/ui/filterwindow.h"

#include <string>

#include "clone/core/clonecontext.h"
#include "lib/base/textutil.h"
#include "mirrorvale/app/model/clonegroup.h"
#include "mirrorvale/app/model/functiondevices.h"
#include "mirrorvale/app/model/fundrives.h"

using namespace fw;
using FItem = mvfilter::FolderItem;
using FRoot = mvfilter::FolderRootItem;

namespace mvdlg {
namespace {

// Transparent labels drawn over the form's shapes; the owner also becomes the parent.
TLabel* NewLabel(TWinControl* owner, const wchar_t* name) {
  auto* label = new TLabel(owner);
  label->Name = name;
  label->SetParent(owner);
  label->SetTransparent(true);
  return label;
}

std::wstring SizeText(uint64_t bytes) {
  const char* size = FormatSizeA(bytes);
  // A null size text leaves only the "=  " prefix.
  return L"=  " + Widen(size ? size : "");
}

}  // namespace

clFilterWindow& FilterWindow() {
  static clFilterWindow window;
  return window;
}

clFilterWindow::~clFilterWindow() {
  // The global folder tree pointer is cleared only while it still names this window's tree.
  if (tree_ && &FolderTreeView() == tree_) SetFolderTreeView(nullptr);
}

bool clFilterWindow::CreateFilterWindow() {
  form_ = new TFilterForm(Application);
  form_->Name = L"FilterWindow";
  form_->SetCaption(L"Filter");
  form_->SetColor(clWhite);
  form_->Font.SetName(MainFontName());
  form_->Font.SetHeight(16);
  form_->Font.SetColor(clBlack);
  form_->SetFormStyle(fsStayOnTop);
  form_->SetBorderStyle(bsNone);
  form_->DoubleBuffered = true;
  form_->Ctl3D = false;
  form_->SetClientSize(750, 500);
  form_->Constraints.MinWidth = 600;
  form_->Constraints.MinHeight = 480;
  CreateFrameShape(form_, 1, clBlack);

  TShape* band = CreateRectShape(form_, 0, 1, 80, 748, 0x333333);
  band->SetAnchors(akLeft | akTop | akRight);
  // The window fails to build when its logo resource cannot be loaded; later resources fail the
  // same way.
  TImage* logo = CreateResourceImage(form_, 21411, 2);
  if (!logo) return false;
  logo->SetBounds(22, 10, logo->Width(), logo->Height());
  TLabel* title = NewLabel(form_, L"Title");
  title->SetParentFont(false);
  title->Font.SetName(L"Arial");
  title->Font.SetStyle(fsBold);
  title->Font.SetHeight(24);
  title->Font.SetColor(clWhite);
  title->SetAutoSize(true);
  title->SetCaption(L"Filter");
  title->SetBounds(370, 47, title->Width(), title->Height());
  TShape* band2 = CreateRectShape(form_, 80, 1, 30, 748, 0xE6E6E6);
  band2->SetAnchors(akLeft | akTop | akRight);
  TShape* line = CreateLineShape(form_, 440, 0, 750, clBlack);
  line->SetAnchors(akLeft | akRight | akBottom);
  AddFormMoveStrip(form_, 750, 80);
  if (!AddFormResizeGrip(form_, 21414, 2)) return false;

  diskButton_ = CreateDiskButton(form_);
  if (!diskButton_) return false;
  diskButton_->Name = L"SourceButton";
  diskButton_->TextColour = clBlack;
  diskButton_->BorderColour = clBlack;
  diskButton_->SetBounds(16, 84, 80, 20);
  diskButton_->SetVisible(true);
  sourceCaption_ = CreateBoldLabel(form_);
  sourceCaption_->Name = L"SourceCaption";
  sourceCaption_->SetBounds(116, 87, sourceCaption_->Width(), sourceCaption_->Height());

  // The panel must exist before the lines below, which place its tree, labels and busy picture.
  if (!CreateFilterPanel()) return false;
  tree_->SetBounds(1, 110, 748, 330);
  tree_->SetAnchors(akLeft | akTop | akRight | akBottom);
  struct {
    TLabel* label;
    int top, left;
  } places[] = {{targetCaption_, 450, 77}, {targetValue_, 450, 77}, {selectedCaption_, 470, 77},
                {selectedValue_, 470, 77}};
  for (auto& p : places) {
    p.label->Font.SetColor(clBlack);
    p.label->Font.SetHeight(16);
    p.label->SetBounds(p.left, p.top, p.label->Width(), p.label->Height());
    p.label->SetAnchors(akLeft | akBottom);
  }
  busyPicture_->SetBounds(0, 455, 750, 31);
  busyPicture_->SetAnchors(akLeft | akRight | akBottom);

  sizePicture_ = CreateResourceImage(form_, 21461, 2);
  if (!sizePicture_) return false;
  sizePicture_->Name = L"SizePicture";
  sizePicture_->SetBounds(16, 444, sizePicture_->Width(), sizePicture_->Height());
  sizePicture_->SetAnchors(akLeft | akBottom);

  ok_ = CreateDialogButton(form_);
  cancel_ = CreateDialogButton(form_);
  if (!ok_ || !cancel_) return false;
  ok_->Name = L"OkButton";
  ok_->SetBounds(510, 455, 101, 31);
  cancel_->Name = L"CancelButton";
  cancel_->SetBounds(630, 455, 101, 31);
  ok_->SetAnchors(akRight | akBottom);
  cancel_->SetAnchors(akRight | akBottom);
  ok_->SetOnClick([](void* self, TObject*) { static_cast<clFilterWindow*>(self)->OnFilterOk(); }, this);
  cancel_->SetOnClick([](void* self, TObject*) { static_cast<clFilterWindow*>(self)->OnFilterCancel(); }, this);
  // Binds the close query so closes that do not come from the OK or Cancel buttons are also
  // handled.
  form_->OnCloseQuery.Bind(
      [](void* self, TObject*, bool& canClose) { static_cast<clFilterWindow*>(self)->OnCloseQuery(canClose); }, this);
  form_->SetVisible(false);
  return true;
}

bool clFilterWindow::CreateFilterPanel() {
  tree_ = new TclFolderTreeView(form_, this);
  tree_->Name = L"FolderTree";
  tree_->SetParent(form_);
  tree_->Clear();
  SetFolderTreeView(tree_);
  targetCaption_ = NewLabel(form_, L"TargetCaption");
  targetCaption_->SetAutoSize(false);
  targetValue_ = NewLabel(form_, L"TargetValue");
  targetValue_->SetParentFont(false);
  targetValue_->Font.SetName(L"Arial");
  targetValue_->SetCaption(L"=");
  selectedCaption_ = NewLabel(form_, L"SelectedCaption");
  selectedCaption_->SetAutoSize(false);
  selectedValue_ = NewLabel(form_, L"SelectedValue");
  selectedValue_->SetParentFont(false);
  selectedValue_->Font.SetName(L"Arial");
  selectedValue_->SetCaption(L"=");
  busyPicture_ = CreateFilterBusyImage(form_);
  if (!busyPicture_) return false;
  busyPicture_->Name = L"BusyPicture";
  busyPicture_->SetVisible(false);
  busyPicture_->SetAutoSize(false);
  busyPicture_->SetCenter(true);
  busyTimer_ = new TTimer(form_);
  busyTimer_->SetEnabled(false);
  busyTimer_->SetInterval(100);
  return true;
}

void clFilterWindow::ApplyFilterWindowLanguage() {
  // Sets left-to-right reading and the language font on the form, then relabels the buttons and
  // the size panel.
  form_->SetBiDiMode(bdLeftToRight);
  ApplyLanguageFont(form_->Font);
  struct {
    TclCustomButton* button;
    int id;
  } texts[] = {{ok_, 20004}, {cancel_, 20005}, {diskButton_, 20023}};
  for (auto& t : texts) {
    ApplyLanguageFont(t.button);
    t.button->SetCaption(LangText(t.id));
  }
  ApplyFilterPanelLanguage();
}

void clFilterWindow::ApplyFilterPanelLanguage() {
  // Captions keep auto-size off: they are sized to their text here, and the values follow them.
  struct {
    TLabel* label;
    int id;
  } captions[] = {{targetCaption_, 20028}, {selectedCaption_, 20027}};
  int widest = 0;
  for (auto& c : captions) {
    ApplyLanguageFont(c.label->Font);
    c.label->SetCaption(LangText(c.id));
    SIZE need = c.label->MeasureText();
    c.label->SetBounds(c.label->Left(), c.label->Top(), need.cx, need.cy);
    if (need.cx > widest) widest = need.cx;
  }
  // The tree shows names in any script: it takes the language's character set too.
  ApplyLanguageFont(tree_->Font);
  // Example: captions 90 and 120 pixels wide at left 77 put both values at 77 + 120 + 16 = 213.
  int left = targetCaption_->Left() + widest + 16;
  targetValue_->SetLeft(left);
  selectedValue_->SetLeft(left);
}

// False before the form exists or before its window handle is created, so calling it early is
// harmless.
bool clFilterWindow::Visible() const { return form_ && form_->HandleAllocated() && IsWindowVisible(form_->Handle()); }

void clFilterWindow::ShowFilterWindow() {
  // A second press while the window is already up does nothing.
  if (Visible()) return;
  DialogHost().ShowDialogMask(true);
  ApplyFilterWindowLanguage();
  CenterOnMainForm(form_);
  sourceCaption_->SetCaption(GetSourceCaption());
  // Cleared so that only a button press made during this showing skips the restore in
  // OnCloseQuery.
  closingByButton_ = false;
  form_->OnActivate.Bind(
      [](void* self, TObject*) {
        auto* w = static_cast<clFilterWindow*>(self);
        // The handler unbinds itself first, so the tree is filled once per showing and not again
        // each time the window is reactivated.
        w->form_->OnActivate.Unbind();
        w->FilterBusyOn();
        w->FillFilterTree();
        w->ShowFilterSizes();
        w->FilterBusyOff();
      },
      this);
  form_->ShowModal();
  // Unbinding again covers a modal loop that ended without the window ever being activated.
  form_->OnActivate.Unbind();
  DialogHost().ShowDialogMask(false);
  DialogHost().RefreshConfigPanel();
}

void clFilterWindow::ShowFilterSizes() {
  uint64_t selected = SelectedDataSize(), target = GetTargetSize();
  selectedValue_->SetCaption(SizeText(selected));
  targetValue_->SetCaption(SizeText(target));
  // The second picture appears only when some data is selected and it is smaller than the target;
  // zero selected, or selected at least the target size, keeps the first one.
  sizePicture_->Picture.LoadPngResource(GetModuleHandleW(nullptr), selected != 0 && selected < target ? 21462 : 21461);
}

void clFilterWindow::AddArrivedRoots() {
  if (!Visible()) return;
  // AddRootNode skips roots that already have a node, so walking every drive adds only the roots
  // that just arrived.
  for (clFunDrive* d = FirstFunDrive(); d; d = NextFunDrive(d))
    if (d->FolderRoot) tree_->AddRootNode(d->FolderRoot);
}

// ---- busy state ----

// A count or a listing holds folder items while it pumps messages: letter and disk changes wait for
// its end. Between them the window takes changes at once (an arriving volume gets its root).
void clFilterWindow::FilterBusyOn() {
  // The hold is taken before the depth rises, and FilterBusyOff releases one hold per level, so
  // nested busy calls release each hold exactly once.
  HoldDeviceChanges();
  ++busyDepth_;
  ok_->SetEnabled(false);
  cancel_->SetEnabled(false);
  StartFilterBusy();
}

void clFilterWindow::FilterBusyOff() {
  StopFilterBusy();
  ok_->SetEnabled(true);
  cancel_->SetEnabled(true);
  // An unmatched call leaves the depth at zero and releases nothing.
  if (busyDepth_ > 0) --busyDepth_, ReleaseDeviceChanges();
}

void clFilterWindow::StartFilterBusy() {
  tree_->SetEnabled(false);
  busyFrame_ = 0;
  // The tick is bound on each start and unbound on each stop, so a stopped timer never calls back
  // into the window.
  busyTimer_->OnTimer.Bind([](void* self, TObject*) { static_cast<clFilterWindow*>(self)->OnFilterBusyTick(); }, this);
  busyTimer_->SetEnabled(true);
  busyPicture_->SetVisible(true);
}

void clFilterWindow::StopFilterBusy() {
  busyTimer_->OnTimer.Unbind();
  busyTimer_->SetEnabled(false);
  busyPicture_->SetVisible(false);
  tree_->SetEnabled(true);
}

void clFilterWindow::OnFilterBusyTick() {
  // Processing messages here keeps the window responsive between the frames of the busy picture.
  Application->ProcessMessages();
  ++busyFrame_;
  SetFilterBusyFrame(busyPicture_, busyFrame_);
  // While a count runs, its item's caption shows the running tally in bytes.
  if (count_.Item) tree_->ShowItemCaptionWithSize(count_.Item, count_.Running);
}

// Static so it fits the plain function pointer of clFolderCount; the data argument is unused.
void clFilterWindow::PumpMessages(void*) { DialogHost().ProcessMessages(); }

// ---- saved state ----

void clFilterWindow::FillFilterTree() {
  tree_->Clear();
  for (clFunDrive* d = FirstFunDrive(); d; d = NextFunDrive(d)) {
    FRoot* root = d->FolderRoot;
    if (!root) continue;
    // Each root's count mode and excluded paths are saved as the window fills, so Cancel can put
    // them back.
    root->SavedCountMode = root->CountMode;
    root->SavedExclusions.reset(GetExcludedPaths(d));
    tree_->AddRootNode(root);
  }
  RecountAllFilterSizes();
}

void clFilterWindow::RestoreFilterTree() {
  // The tree is emptied first because its nodes point at the items whose state is about to be
  // restored.
  tree_->Clear();
  for (clFunDrive* d = FirstFunDrive(); d; d = NextFunDrive(d)) {
    FRoot* root = d->FolderRoot;
    if (!root) continue;
    root->CountMode = root->SavedCountMode;
    RestoreExcludedPaths(d, root->SavedExclusions.get());
  }
}

// Runs after both OK and Cancel, so no saved exclusions outlive a showing; only the roots that
// exist now are visited.
void clFilterWindow::FreeFilterTreeSaves() {
  for (clFunDrive* d = FirstFunDrive(); d; d = NextFunDrive(d)) {
    if (!d->FolderRoot) continue;
    d->FolderRoot->SavedExclusions.reset();
  }
  tree_->Clear();
}

void clFilterWindow::OnFilterOk() {
  FreeFilterTreeSaves();
  closingByButton_ = true;
  form_->Close();
}

void clFilterWindow::OnFilterCancel() {
  // During a count Cancel only asks it to stop; SetFolderItemCheckState then reverts the item and
  // ends the busy state. Disabling the button avoids a second request.
  if (counting_) {
    cancel_->SetEnabled(false);
    count_.StopRequest = true;
    return;
  }
  RestoreFilterTree();
  RecountAllFilterSizes();
  FreeFilterTreeSaves();
  closingByButton_ = true;
  // Marks the close as a button's, so OnCloseQuery does not restore the state a second time.
  form_->Close();
}

// A close by any other way (Alt+F4, the system) waits while a count or a listing runs, and
// otherwise counts as Cancel, so the saved lists are restored and freed either way.
void clFilterWindow::OnCloseQuery(bool& canClose) {
  if (closingByButton_) {
    // Reset here so that any later close is judged afresh.
    closingByButton_ = false;
    return;
  }
  if (counting_ || busyDepth_ > 0) {
    canClose = false;
    return;
  }
  RestoreFilterTree();
  RecountAllFilterSizes();
  FreeFilterTreeSaves();
}

// ---- a user's check change ----

void clFilterWindow::SetFolderItemCheckState(FItem* item, uint8_t state) {
  FilterBusyOn();
  counting_ = true;
  // FilterBusyOn disabled both buttons; Cancel is enabled again so the user can stop the count,
  // and OK is hidden until it ends.
  count_.StopRequest = false;
  count_.Pump = PumpMessages;
  count_.PumpData = this;
  cancel_->SetEnabled(true);
  ok_->SetVisible(false);
  // Kept so a stopped or failed count can put back the state the click started from.
  uint8_t before = item->State;
  if (CountFolderBeforeCheck(count_, item)) {
    if (item->IsRoot) {
      auto* root = static_cast<FRoot*>(item);
      // A root's count mode follows its new state: 1 when excluded, otherwise 0; its byte totals
      // are zeroed to be recounted.
      root->CountMode = state == mvfilter::kFolderExcluded ? 1 : 0;
      root->ExcludedBytes = root->IncludedBytes = 0;
    }
    item->State = state;
    tree_->RedrawItemState(item);
    // The new state goes down to every child and then up through the parents, so the sizes
    // recounted after it see the whole tree consistent.
    mvfilter::PushCheckStateDown(item);
    mvfilter::UpdateParentCheckStates(item->Parent);
    RecountAllFilterSizes();
    ShowFilterSizes();
  } else {
    item->State = before;
    tree_->RedrawItemState(item);
  }
  // A size of 0 restores the plain caption over the running count drawn during the count.
  tree_->ShowItemCaptionWithSize(item, 0);
  FilterBusyOff();
  ok_->SetVisible(true);
  counting_ = false;
}

}  // namespace mvdlg

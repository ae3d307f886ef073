// A form with the framework's controls, driven from outside by gui-test.sh through the
// automation hook and the real mouse. Argument: the application title (one per test).
#include "framework/forms.h"
#include "framework/menus.h"
#include "framework/stdctrls.h"
#include "framework/treeview.h"
#include "framework/winctrls.h"

#include <shellapi.h>

namespace {

using namespace fw;

// Borderless white form whose controls each show one behaviour in a caption that can be read from
// outside. Handlers are plain functions bound with this form as self, so each one casts self back
// to reach the members.
class TTestForm : public TForm {
 public:
  explicit TTestForm(TComponent* owner);
  const wchar_t* ClassName() const override { return L"TTestForm"; }

 private:
  TLabel* AddLabel(const wchar_t* name, const wchar_t* text, int left, int top);
  void AddWindowedControls();
  void AddTrees();
  void ShowNodePlaces();
  static void OnTreeClick(void* self, TObject*);
  // Counters shown in the hover and under captions. Each is only ever incremented.
  int enters_ = 0, leaves_ = 0, underClicks_ = 0;
  // The press, release and click handlers all write here, so one caption shows their order, e.g.
  // "down up-inside click".
  std::wstring captureLog_;
  TLabel *hover_, *capture_, *under_, *checkLog_, *dropLog_, *places_;
  TTreeView *checks_, *source_, *target_;
  std::vector<int> model_;  // check state of each node of the check tree: 1, 2 or 3
  // Image list made in AddTrees and handed to checks_ as its state images.
  HIMAGELIST states_ = nullptr;
  TPopupMenu* menu_ = nullptr;
};

// Creates a label owned and parented by the form, transparent, at left/top with the caption.
// Callers that need a fixed size turn AutoSize off and set the bounds afterwards.
TLabel* TTestForm::AddLabel(const wchar_t* name, const wchar_t* text, int left, int top) {
  auto* l = new TLabel(this);
  l->Name = name;
  l->SetParent(this);
  l->SetTransparent(true);
  l->SetLeft(left), l->SetTop(top);
  l->SetCaption(text);
  return l;
}

TTestForm::TTestForm(TComponent* owner) : TForm(owner) {
  Name = L"TestForm";
  SetBorderStyle(bsNone);
  SetCaption(Application->Title());
  SetColor(clWhite);
  // SetBounds fixes only the position. The size comes from the client size set next.
  SetBounds(40, 40, 0, 0);
  SetClientSize(760, 560);
  Font.SetName(L"Arial");
  Font.SetHeight(-16);

  auto* band = new TShape(this);
  band->Name = L"band";
  band->SetParent(this);
  band->SetBounds(0, 0, 760, 30);
  // Anchored on both sides, so it widens with the form when [grow] is clicked.
  band->SetAnchors(akLeft | akTop | akRight);
  band->Brush.Color = RGB(51, 153, 204);
  band->Pen.Width = 0;
  auto* title = AddLabel(L"title", L"Framework test form", 10, 6);
  title->Font.SetColor(clWhite);
  title->Font.SetStyle(fsBold);

  hover_ = AddLabel(L"hover", L"hover me", 20, 50);
  hover_->SetAutoSize(false);
  hover_->SetBounds(20, 50, 160, 40);
  hover_->SetTransparent(false);
  hover_->SetColor(RGB(230, 230, 230));
  // Each entry raises enters_ and shows both counts, e.g. "enter 1 leave 1" after one pass.
  hover_->OnMouseEnter.Bind([](void* self, TObject*) {
    auto* f = static_cast<TTestForm*>(self);
    f->hover_->SetCaption(L"enter " + std::to_wstring(++f->enters_) + L" leave " + std::to_wstring(f->leaves_));
  }, this);
  hover_->OnMouseLeave.Bind([](void* self, TObject*) {
    auto* f = static_cast<TTestForm*>(self);
    f->hover_->SetCaption(L"enter " + std::to_wstring(f->enters_) + L" leave " + std::to_wstring(++f->leaves_));
  }, this);

  capture_ = AddLabel(L"capture", L"press here", 20, 110);
  capture_->SetAutoSize(false);
  capture_->SetBounds(20, 110, 160, 40);
  capture_->SetTransparent(false);
  capture_->SetColor(RGB(230, 230, 230));
  capture_->OnMouseDown.Bind([](void* self, TObject*, TMouseButton, TShiftState, int, int) {
    auto* f = static_cast<TTestForm*>(self);
    // A press starts the log afresh, so each press-release-click sequence is read on its own.
    f->captureLog_ = L"down";
    f->capture_->SetCaption(f->captureLog_);
  }, this);
  capture_->OnMouseUp.Bind([](void* self, TObject*, TMouseButton, TShiftState, int x, int y) {
    auto* f = static_cast<TTestForm*>(self);
    // x and y are relative to the label. A release past its right edge, say x = 170 on the
    // 160-wide label, logs " up-outside", which the label can only receive while it holds the
    // mouse capture from the press.
    bool inside = x >= 0 && y >= 0 && x < f->capture_->Width() && y < f->capture_->Height();
    f->captureLog_ += inside ? L" up-inside" : L" up-outside";
    f->capture_->SetCaption(f->captureLog_);
  }, this);
  capture_->OnClick.Bind([](void* self, TObject*) {
    auto* f = static_cast<TTestForm*>(self);
    f->captureLog_ += L" click";
    f->capture_->SetCaption(f->captureLog_);
  }, this);

  under_ = AddLabel(L"under", L"under", 20, 170);
  under_->SetAutoSize(false);
  under_->SetBounds(20, 170, 160, 40);
  under_->SetTransparent(false);
  under_->SetColor(RGB(200, 230, 200));
  under_->OnClick.Bind([](void* self, TObject*) {
    auto* f = static_cast<TTestForm*>(self);
    f->under_->SetCaption(L"under clicked " + std::to_wstring(++f->underClicks_));
  }, this);
  // The cover starts at 30,180, inside the under label's 20..180 by 170..210, and is disabled. Its
  // own OnClick writes "cover clicked", so the caption tells which of the two a click on the
  // overlap reached.
  auto* cover = AddLabel(L"cover", L"disabled cover", 30, 180);
  cover->SetEnabled(false);
  cover->OnClick.Bind([](void* self, TObject*) { static_cast<TTestForm*>(self)->under_->SetCaption(L"cover clicked"); },
                      this);

  auto* hand = AddLabel(L"hand", L"hand cursor", 20, 230);
  hand->SetCursor(crHandPoint);
  hand->Hint = L"a hint";
  hand->ShowHint = true;

  // The four images cover auto-size from the picture (the 10 x 10 bounds only set the position), a
  // picture stretched into fixed 100 x 53 bounds, and transparent drawing of bitmap resources.
  auto* png = new TImage(this);
  png->Name = L"png";
  png->SetParent(this);
  png->SetAutoSize(true);
  png->SetBounds(220, 50, 10, 10);
  png->Picture.LoadPngResource(GetModuleHandleW(nullptr), 21462);
  auto* stretched = new TImage(this);
  stretched->Name = L"stretched";
  stretched->SetParent(this);
  stretched->SetBounds(290, 50, 100, 53);
  stretched->SetStretch(true);
  stretched->Picture.LoadPngResource(GetModuleHandleW(nullptr), 21415);
  auto* bmp = new TImage(this);
  bmp->Name = L"bmp";
  bmp->SetParent(this);
  bmp->SetAutoSize(true);
  bmp->SetTransparent(true);
  bmp->SetBounds(400, 50, 10, 10);
  bmp->Picture.LoadBitmapResource(GetModuleHandleW(nullptr), 21201);
  auto* icon = new TImage(this);
  icon->Name = L"icon";
  icon->SetParent(this);
  icon->SetAutoSize(true);
  icon->SetTransparent(true);
  icon->SetBounds(430, 50, 10, 10);
  icon->Picture.LoadBitmapResource(GetModuleHandleW(nullptr), 21211);

  struct Cjk {
    const wchar_t *name, *text;
    BYTE charset;
    int top;
  };
  // Two labels per charset value. Each font gets the value that belongs with its text's script.
  const Cjk cjk[] = {{L"cjk128a", L"日本語のテキスト", 128, 120}, {L"cjk128b", L"漢字とかな", 128, 150},
                     {L"cjk134a", L"简体中文文字", 134, 190}, {L"cjk134b", L"汉字显示", 134, 220},
                     {L"cjk136a", L"繁體中文文字", 136, 260}, {L"cjk136b", L"正體顯示", 136, 290}};
  for (const Cjk& c : cjk) {
    TLabel* l = AddLabel(c.name, c.text, 220, c.top);
    l->Font.SetName(L"Arial");
    l->Font.SetHeight(-22);
    l->Font.SetCharset(c.charset);
  }

  auto* grow = AddLabel(L"grow", L"[grow]", 20, 270);
  grow->OnClick.Bind([](void* self, TObject*) {
    auto* f = static_cast<TTestForm*>(self);
    // Each click adds 100 by 50 to the client area, e.g. 760 x 560 becomes 860 x 610. The band,
    // the anchored shape and the frame follow.
    f->SetClientSize(f->ClientWidth() + 100, f->ClientHeight() + 50);
  }, this);
  auto* minimize = AddLabel(L"minimize", L"[minimize]", 20, 300);
  // The handler uses no member, so it is bound with a null self.
  minimize->OnClick.Bind([](void*, TObject*) { Application->Minimize(); }, nullptr);

  auto* anchored = new TShape(this);
  anchored->Name = L"anchored";
  anchored->SetParent(this);
  // 700 + 40 leaves 20 pixels to the right edge and 500 + 40 leaves 20 to the bottom. Anchored
  // right and bottom, it keeps those margins when the form grows.
  anchored->SetBounds(700, 500, 40, 40);
  anchored->SetAnchors(akRight | akBottom);
  anchored->Brush.Color = RGB(163, 0, 0);
  anchored->Pen.Width = 0;
  auto* frame = new TShape(this);
  frame->Name = L"frame";
  frame->SetParent(this);
  frame->SetBounds(0, 0, 760, 560);
  // Anchored on all four sides with a clear brush, so it outlines the client area at any size. It
  // is disabled like the cover label, since it lies over every other control.
  frame->SetAnchors(akLeft | akTop | akRight | akBottom);
  frame->Brush.Style = bsClear;
  frame->SetEnabled(false);
  AddWindowedControls();
  AddTrees();
}

void TTestForm::AddWindowedControls() {
  auto* check = new TCheckBox(this);
  check->Name = L"check";
  check->SetCaption(L"check box");
  check->SetBounds(480, 50, 120, 20);
  // Each windowed control gets its properties first and its parent last.
  check->SetChecked(true);
  check->SetParent(this);
  auto* list = new TListBox(this);
  list->Name = L"list";
  list->SetBounds(460, 80, 130, 60);
  list->SetColor(RGB(220, 220, 220));
  // The list and combo fonts take the charset value used by the labels of the same script.
  list->Font.SetCharset(136);
  list->AddItem(L"Disk 1 - 8G", nullptr);
  list->AddItem(L"正體中文", nullptr);
  // Selects the CJK entry, so it is the one drawn highlighted.
  list->SetItemIndex(1);
  list->SetParent(this);
  auto* combo = new TComboBox(this);
  combo->Name = L"combo";
  combo->SetBounds(600, 80, 140, 200);
  combo->Font.SetCharset(134);
  combo->AddItem(L"English", nullptr);
  combo->AddItem(L"简体中文", nullptr);
  combo->SetItemIndex(1);
  combo->SetParent(this);
  auto* rich = new TRichEdit(this);
  rich->Name = L"rich";
  rich->SetBounds(600, 110, 140, 60);
  rich->SetText(L"Licence text\r\nline two\r\nline three");
  rich->SetParent(this);
  auto* report = new TListView(this);
  report->Name = L"report";
  report->Columns = {{L"Time", 90, 90, 90, false}, {L"Event", 60, 0, 0, true}, {L"Reason", 60, 0, 0, true}};
  report->SetBounds(460, 180, 280, 80);
  report->SetParent(this);
  // The first string fills the first column; the braced strings fill the following columns in
  // order.
  report->AddItem(L"10:00:00.5", {L"Copy Start", L""}, nullptr);
  report->AddItem(L"10:00:01.0", {L"Copy File(s)", L"Access is denied."}, nullptr);
}

// Check states drawn from the check-box bitmaps: 0 and 1 unchecked, 2 checked, 3 mixed.
static HIMAGELIST MakeStates() {
  // 16 x 16 images, 24-bit with a mask, with room for four.
  HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 4, 0);
  for (int id : {21203, 21203, 21201, 21205}) {
    // Each bitmap is added with magenta as its mask colour, so those pixels draw transparent. It
    // is then deleted, since the image list keeps its own copy.
    HBITMAP b = static_cast<HBITMAP>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, 0));
    ImageList_AddMasked(list, b, RGB(255, 0, 255));
    DeleteObject(b);
  }
  return list;
}

void TTestForm::AddTrees() {
  states_ = MakeStates();
  checks_ = new TTreeView(this);
  checks_->Name = L"checks";
  checks_->CheckBoxes = true;
  checks_->SetBounds(20, 380, 180, 90);
  checks_->SetParent(this);
  checks_->SetStateImages(states_);
  const wchar_t* names[] = {L"one", L"mixed"};
  const int states[] = {1, 3};
  for (int i = 0; i < 2; ++i) {
    // Each node's Data holds its index into model_. Node and model start on the same state, 1 for
    // "one" and 3 for "mixed", matching checkLog_'s first caption.
    TTreeNode* n = checks_->AddChild(nullptr, names[i], reinterpret_cast<void*>(static_cast<intptr_t>(i)));
    n->SetStateIndex(states[i]);
    model_.push_back(states[i]);
  }
  checks_->OnClick.Bind(OnTreeClick, this);
  checkLog_ = AddLabel(L"checklog", L"one=1 mixed=3", 220, 380);

  source_ = new TTreeView(this);
  source_->Name = L"source";
  // Automatic drag mode starts a drag from this tree without code in a mouse handler.
  source_->DragMode = dmAutomatic;
  source_->SetBounds(220, 420, 150, 100);
  source_->SetParent(this);
  source_->AddChild(nullptr, L"file.txt");
  target_ = new TTreeView(this);
  target_->Name = L"target";
  target_->SetBounds(390, 420, 150, 100);
  target_->SetParent(this);
  target_->AddChild(nullptr, L"folder");
  target_->OnDragOver.Bind([](void* self, TObject*, TObject* src, int x, int y, bool& accept) {
    auto* f = static_cast<TTestForm*>(self);
    // Accepts only drags from the source tree, and only over an existing node, so a drop on the
    // target's empty space is refused.
    accept = src == f->source_ && f->target_->GetNodeAt(x, y) != nullptr;
  }, this);
  target_->OnDragDrop.Bind([](void* self, TObject*, TObject*, int x, int y) {
    auto* f = static_cast<TTestForm*>(self);
    TTreeNode* onto = f->target_->GetNodeAt(x, y);
    // The source's selected node is taken as the dragged item, giving e.g. "dropped file.txt on
    // folder".
    f->dropLog_->SetCaption(L"dropped " + f->source_->Selected()->Text() + L" on " + (onto ? onto->Text() : L"-"));
  }, this);
  source_->OnEndDrag.Bind([](void* self, TObject*, TObject* target, int, int) {
    auto* f = static_cast<TTestForm*>(self);
    // Appends to whatever the drop wrote, so both events appear in order, e.g. "dropped file.txt
    // on folder, ended on target". A drag ending elsewhere just adds ", ended".
    f->dropLog_->SetCaption(f->dropLog_->Caption() + (target == f->target_ ? L", ended on target" : L", ended"));
  }, this);
  // The handlers above read dropLog_ only when their events fire, by which time this line has set
  // it.
  dropLog_ = AddLabel(L"droplog", L"no drop", 560, 420);
  // The target tree draws "folder" in red; the source tree has a context menu.
  target_->OnCustomDrawItem.Bind([](void*, TObject*, TTreeNode* node, bool, TColor& text, TColor&) {
    if (node->Text() == L"folder") text = RGB(204, 51, 51);
  }, this);
  menu_ = new TPopupMenu(this);
  TMenuItem* remove = menu_->Add(L"Remove Copy");
  remove->OnClick.Bind([](void* self, TObject*) { static_cast<TTestForm*>(self)->dropLog_->SetCaption(L"menu Remove Copy"); },
                       this);
  source_->OnContextPopup.Bind([](void* self, TObject*, POINT p, bool& handled) {
    auto* f = static_cast<TTestForm*>(self);
    // The right-click is marked handled in every case, so empty space shows no menu. On a node,
    // the point arrives in the tree's client coordinates and is turned into screen coordinates for
    // Popup.
    handled = true;
    if (!f->source_->GetNodeAt(p.x, p.y)) return;
    ::ClientToScreen(f->source_->Handle(), &p);
    f->menu_->Popup(p.x, p.y);
  }, this);
  auto* save = AddLabel(L"save", L"[save]", 560, 480);
  save->OnClick.Bind([](void* self, TObject*) {
    auto* f = static_cast<TTestForm*>(self);
    // The dialog lives on the stack for this one Execute call, owned by the form's window. The
    // caption then reports the chosen path or the cancel.
    TSaveDialog dialog(nullptr);
    dialog.DefaultExt = L"txt";
    dialog.Filter = L"Infomation (txt)|*.txt";
    dialog.InitialDir = L"C:\\";
    dialog.FileName = L"report";
    dialog.Options = ofOverwritePrompt | ofHideReadOnly | ofEnableSizing;
    f->dropLog_->SetCaption(dialog.Execute(f->Handle()) ? L"saved " + dialog.FileName : L"save cancelled");
  }, this);
  places_ = AddLabel(L"places", L"", 560, 450);
  // Hidden: its caption is meant only to be read from outside.
  places_->SetVisible(false);
  // Runs once the form is shown, so the trees are on screen and the points match where the mouse
  // will land.
  OnShow.Bind([](void* self, TObject*) { static_cast<TTestForm*>(self)->ShowNodePlaces(); }, this);
}

// Screen points of the nodes for the mouse: "one" and "mixed" on their state icons, "file.txt"
// and "folder" on their text.
void TTestForm::ShowNodePlaces() {
  std::wstring text;
  auto add = [&](const wchar_t* name, TTreeView* tree, TTreeNode* node, bool stateIcon) {
    RECT r;
    *reinterpret_cast<HTREEITEM*>(&r) = node->ItemId();
    SendMessageW(tree->Handle(), TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r));
    POINT p = {r.left + 4, (r.top + r.bottom) / 2};
    if (stateIcon) {
      // Scans left from just before the text until the tree reports a state icon, which gives the
      // icon's right column, then on through the icon to the first column past it. The midpoint is
      // the icon's centre: an icon over columns 20 to 35 with text from 40 gives right = 35, x =
      // 19, p.x = 27.
      int x = r.left - 1;
      while (x > 0 && !tree->OnStateIcon(x, p.y)) --x;
      int right = x;
      while (x > 0 && tree->OnStateIcon(x, p.y)) --x;
      p.x = (x + 1 + right) / 2;
    }
    ::ClientToScreen(tree->Handle(), &p);
    // Entries accumulate as "name=x,y " separated by spaces, in the order of the calls below.
    text += std::wstring(name) + L"=" + std::to_wstring(p.x) + L"," + std::to_wstring(p.y) + L" ";
  };
  // TopItem and its NextSibling are the first and second root nodes, in the order AddChild created
  // them.
  add(L"one", checks_, checks_->TopItem(), true);
  add(L"mixed", checks_, checks_->TopItem()->NextSibling(), true);
  add(L"file", source_, source_->TopItem(), false);
  add(L"folder", target_, target_->TopItem(), false);
  places_->SetCaption(text);
}

// The folder tree's rule: the state the click showed decides the model's new state.
void TTestForm::OnTreeClick(void* self, TObject*) {
  auto* f = static_cast<TTestForm*>(self);
  POINT p;
  // OnClick carries no coordinates, so the cursor position at handling time locates the node.
  GetCursorPos(&p);
  ::ScreenToClient(f->checks_->Handle(), &p);
  TTreeNode* node = f->checks_->GetNodeAt(p.x, p.y);
  // A click off every node changes neither the model nor the caption.
  if (!node) return;
  int i = static_cast<int>(reinterpret_cast<intptr_t>(node->Data));
  int shown = node->StateIndex(), next = f->model_[i];
  // When the shown state differs from the model, the model takes 1 for shown 1 or 3 and 2 for
  // shown 2. When they agree, the model keeps its value and the node is set back to it. Example:
  // "one" with model 1 showing 2 gives 2 and "one=2 mixed=3"; "mixed" showing 3 with model 3 stays
  // 3.
  if (shown == 1 && f->model_[i] != 1) next = 1;
  else if (shown == 2 && f->model_[i] != 2) next = 2;
  else if (shown == 3 && f->model_[i] != 3) next = 1;
  f->model_[i] = next;
  node->SetStateIndex(next);
  f->checkLog_->SetCaption(L"one=" + std::to_wstring(f->model_[0]) + L" mixed=" + std::to_wstring(f->model_[1]));
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::wstring title = argc > 1 ? argv[1] : L"Framework Test Form";
  // A second start restores the first and ends.
  if (HWND first = FindWindowW(L"TApplication", title.c_str())) {
    SendMessageW(first, WM_SYSCOMMAND, SC_RESTORE, 0);
    SetForegroundWindow(first);
    SetForegroundWindow(first);
    return 3;
  }
  try {
    // This title creates a plain form owning a 10 ms timer, hides the main form and calls
    // Terminate before Run, so Run returns at once.
    if (title == L"--quit-at-once") {
      // The application ends at once: the forms it still owns, and their running timers, are
      // deleted while the process exits.
      Application->Initialize();
      TForm* form = nullptr;
      Application->CreateForm(form);
      auto* timer = new TTimer(form);
      timer->SetInterval(10);
      Application->ShowMainForm = false;
      Application->Terminate();
      Application->Run();
      return 0;
    }
    // The title is set first because the form's constructor copies Application->Title() into its
    // caption.
    Application->SetTitle(title);
    Application->Initialize();
    TTestForm* form = nullptr;
    // CreateForm fills form with the new TTestForm.
    Application->CreateForm(form);
    Application->Run();
  } catch (const Exception& e) {
    Application->ShowException(e);
  } catch (...) {
    Application->ShowException(Exception());
  }
  return 0;
}

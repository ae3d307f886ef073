// The file-selection page: bay 0's drives on the left, a target bay's drives on the right, copies
// made by dragging items between them, removed on the bin or from the context menu.
#include <cstdlib>
#include <string>
#include <vector>

#include "bayrunner/engine/copyengine.h"
#include "bayrunner/engine/fileitem.h"
#include "bayrunner/engine/harrowindwinvendorfun.h"
#include "bayrunner/ui/baymsg.h"
#include "bayrunner/ui/bayui.h"
#include "framework/dragdrop.h"
#include "framework/imagelist.h"
#include "framework/menus.h"
#include "framework/treeview.h"
#include "lib/os/osinfo.h"

using namespace fw;

namespace {

// Six colours, one per bay index 0 to 5; BayColour maps any index outside that range to black, so
// an item whose root carries an unexpected bay number still draws.
const TColor kBayColours[6] = {RGB(52, 153, 102), RGB(52, 102, 204), RGB(52, 204, 204),
                               RGB(153, 51, 204), RGB(255, 153, 0), RGB(204, 51, 51)};
// Used both for the drop-target highlight during a drag and for the ordinary selection highlight
// in OnCustomDraw.
const TColor kDropHighlight = RGB(49, 106, 197);

TColor BayColour(int bay) { return bay >= 0 && bay < 6 ? kBayColours[bay] : clBlack; }

// Tree view for one bay's drives; Create makes six of them and stores each one's bay index in the
// bay field.
class TclDiskBrowser : public TTreeView {
 public:
  explicit TclDiskBrowser(TComponent* owner) : TTreeView(owner) {}
  const wchar_t* ClassName() const override { return L"TclDiskBrowser"; }
  int bay = -1;
  // Every visible row as text@top, the selected one marked with '*', for the automation hook.
  std::wstring ProbeText() const override {
    std::wstring out;
    if (!handle_) return out;
    // Walks only the rows on screen and stops at the first whose top lies at or below the
    // control's height. Each entry is the node's text, the row's vertical middle, and a point four
    // pixels right of the text's left edge: a row from top 20 to bottom 36 with left 40 gives
    // "name@28,44".
    HTREEITEM it = TreeView_GetFirstVisible(handle_);
    TTreeNode* selected = Selected();
    for (; it; it = TreeView_GetNextVisible(handle_, it)) {
      TTreeNode* node = NodeOf(it);
      RECT r;
      // A row with no node, or whose rectangle can't be read, is skipped without ending the walk.
      if (!node || !TreeView_GetItemRect(handle_, it, &r, TRUE)) continue;
      if (r.top >= height_) break;
      if (!out.empty()) out += L"|";
      if (node == selected) out += L"*";
      out += node->Text() + L"@" + std::to_wstring((r.top + r.bottom) / 2) + L"," + std::to_wstring(r.left + 4);
    }
    return out;
  }
};

// One shell or drive change held while browser work runs; hasPath and hasOther keep a null path
// apart from an empty one when the change is replayed.
struct PendingChange {
  LONG event;  // kDriveGone: a drive that went; path holds its letter
  std::wstring path, other;
  bool hasPath, hasOther;
};
// Marks a drive removal in the queue; none of the SHCNE_ event flags that ApplyChange handles is
// zero, so the two kinds of event can't collide.
constexpr LONG kDriveGone = 0;

// Controls for one bay: a tab and a colour bar in the source row, the same pair in the target row,
// and the bay's browser.
struct BayRecord {
  TclCaptionButton* sourceTab = nullptr;
  TShape* sourceBar = nullptr;
  TclCaptionButton* targetTab = nullptr;
  TShape* targetBar = nullptr;
  TclDiskBrowser* browser = nullptr;
};

// The page's single state object g, reset by the page constructor; left and right are the bay
// indices shown in each pane, and both stay -1 until a bay is chosen.
struct Panel {
  BayRecord bays[6];
  int left = -1, right = -1;
  bool shown = false;
  TclCaptionButton* start = nullptr;
  TImage* bin = nullptr;
  TPopupMenu* menu = nullptr;
  // Item under the last context-menu click; RemoveItemNode clears it when that item or a folder
  // around it goes.
  FileItem* clicked = nullptr;
  // While false, drive arrivals, drive removals and shell changes are ignored, and
  // EnableShellChanges drops any that are queued.
  bool shellChanges = false;
  // Browser work walks the disk and pumps messages while it holds items: shell changes and
  // drives that go wait until it ends.
  int busy = 0;
  // Filled by TakeChange while busy is nonzero and replayed in order once the outermost browser
  // work ends.
  std::vector<PendingChange> pending;
  // Drag state.
  TclDiskBrowser* dragTree = nullptr;
  // The item selected in the source tree when the drag began; dropTarget is the item under the
  // cursor in the other tree. Both are null outside a drag.
  FileItem* dragged = nullptr;
  FileItem* dropTarget = nullptr;
} g;

// Each node's Data holds its FileItem and each item's treeNode points back at its node; both
// helpers return null for a null argument.
FileItem* ItemOf(TTreeNode* node) { return node ? static_cast<FileItem*>(node->Data) : nullptr; }
TTreeNode* NodeOfItem(const FileItem* item) { return item ? static_cast<TTreeNode*>(item->treeNode) : nullptr; }

// A folder keeps its expand button until it has been listed and found empty, so an unread folder
// can still be opened.
bool MayHaveChildren(const FileItem* item) { return item->isFolder && !(item->listed && !item->firstChild); }

// Builds the path in a stack buffer and keeps only the n characters that BuildFileItemPath
// reports.
std::wstring ItemPath(const FileItem* item) {
  wchar_t path[kItemPathCapacity + 2];
  uint32_t n = BuildFileItemPath(item, path, kItemPathCapacity);
  return std::wstring(path, n);
}

// Returns a system image index for a node's state image, falling back to 0 whenever a lookup gives
// no positive index.
int IconOf(const FileItem* item, bool open) {
  static int closedFolder = -1, openFolder = -1;
  // A copy that doesn't exist yet borrows its icon from the item it was copied from, through
  // sourceLink.
  const FileItem* pathItem = item->sourceLink && !item->exists ? item->sourceLink : item;
  if (!item->isFolder) {
    const int i = SystemIconIndex(ItemPath(pathItem));
    return i > 0 ? i : 0;
  }
  // A drive root is looked up by its path with a trailing backslash added.
  if (item->isRoot) {
    const int i = SystemIconIndex(ItemPath(item) + L"\\");
    return i > 0 ? i : 0;
  }
  // Folder icons are cached in the two statics, one for each open state; once a cached index is
  // positive it is returned for every folder.
  int& cached = open ? openFolder : closedFolder;
  if (cached > 0) return cached;
  // Until then each folder asks for its own icon. If that fails, or the folder was copied from a
  // root, the Windows directory's folder icons fill both caches.
  int i = pathItem->isRoot ? -1 : SystemIconIndex(ItemPath(pathItem) + L"\\", open);
  if (i > 0) return i;
  wchar_t windows[MAX_PATH + 2];
  UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
  closedFolder = SystemIconIndex(std::wstring(windows, n) + L"\\", false);
  openFolder = SystemIconIndex(std::wstring(windows, n) + L"\\", true);
  return cached > 0 ? cached : 0;
}

// displayName takes precedence over name; an item with neither shows an empty label.
std::wstring NodeText(const FileItem* item) {
  if (item->displayName) return item->displayName;
  return item->name ? item->name : L"";
}

// Start is enabled only while some selection exists.
void UpdateStartButton() {
  if (g.start) g.start->SetEnabled(HasAnySelection());
}

void BindHandlers(bool bind);

void ApplyPendingChanges();

// Nests through the busy counter. It disables all six browsers and detaches the tab and Start
// clicks, so no bay switch or start can run while items are in use, then shows the wait form and
// pumps messages so the form paints.
void BeginBrowserWork() {
  ++g.busy;
  for (BayRecord& b : g.bays) b.browser->SetEnabled(false);
  BindHandlers(false);
  ShowWaitForm();
  Application->ProcessMessages();
}

// Undoes each step of BeginBrowserWork. Held changes run only when the counter returns to zero, so
// an inner pair of calls never replays them mid-work.
void EndBrowserWork() {
  EndWaitBusy();
  for (BayRecord& b : g.bays) b.browser->SetEnabled(true);
  BindHandlers(true);
  if (--g.busy == 0) ApplyPendingChanges();
}

// Links node and item both ways. A root gets an expand button only if its drive is supported; any
// other item gets one as MayHaveChildren decides.
TTreeNode* AddItemNode(TTreeView* tree, TTreeNode* parent, FileItem* item) {
  TTreeNode* node = tree->AddChild(parent, NodeText(item), item);
  if (!node) return nullptr;
  item->treeNode = node;
  node->SetStateIndex(IconOf(item, false));
  node->SetHasChildren(item->isRoot ? IsRootSupported(static_cast<DriveRoot*>(item)) : MayHaveChildren(item));
  return node;
}

// The icon follows the node's open state, and the siblings are re-sorted only when the label text
// actually changed.
void RefreshItemNode(FileItem* item) {
  TTreeNode* node = NodeOfItem(item);
  if (!node) return;
  node->SetStateIndex(IconOf(item, item->isFolder && node->Expanded()));
  const std::wstring text = NodeText(item);
  if (node->Text() == text) return;
  node->SetText(text);
  // A renamed item takes its sorted place.
  node->Owner()->CustomSort(node->Parent());
}

// Roots keep the expand button set from IsRootSupported, so only other items have it re-evaluated
// here.
void RefreshItemState(FileItem* item) {
  TTreeNode* node = NodeOfItem(item);
  if (node) {
    if (!item->isRoot) node->SetHasChildren(MayHaveChildren(item));
    node->Owner()->Invalidate();
  }
  UpdateStartButton();
}

// True when folder is the item itself or one of its ancestors. The walk stops at the first root,
// and a null item gives false.
bool Inside(const FileItem* item, const FileItem* folder) {
  for (const FileItem* a = item; a; a = a->isRoot ? nullptr : a->parent)
    if (a == folder) return true;
  return false;
}

void RemoveItemNode(FileItem* item) {
  // The item is freed once the tree edit ends: nothing here may keep it.
  if (Inside(g.clicked, item)) g.clicked = nullptr;
  if (Inside(g.dragged, item)) g.dragged = nullptr;
  if (Inside(g.dropTarget, item)) g.dropTarget = nullptr;
  // The parent is read before the node goes. Its node is collapsed when this was its last child,
  // so it doesn't stay open on an empty branch.
  FileItem* parent = item->parent;
  if (TTreeNode* node = NodeOfItem(item)) {
    node->Delete();
    item->treeNode = nullptr;
  }
  if (parent && !item->isRoot && !parent->firstChild)
    if (TTreeNode* p = NodeOfItem(parent)) p->Collapse();
  UpdateStartButton();
}

// Does nothing more for an item already shown, a parentless item, or one whose parent has no node;
// the Start state is refreshed in every case.
void ShowNewItem(FileItem* item) {
  UpdateStartButton();
  if (NodeOfItem(item) || !item->parent) return;
  TTreeNode* parent = NodeOfItem(item->parent);
  if (!parent) return;
  // A node has child nodes only while it is open or being opened (a change held while its folder
  // was read comes before the tree marks it open); a closed one loses them.
  if (parent->Expanded() || parent->FirstChild()) {
    AddItemNode(parent->Owner(), parent, item);
    parent->Owner()->CustomSort(parent);
  } else {
    // A closed parent only gains an expand button; the new child's node is built when the folder
    // is opened.
    parent->SetHasChildren(true);
  }
}

void RefreshRootNode(FileItem* item) {
  RefreshItemNode(item);
  if (TTreeNode* node = NodeOfItem(item)) {
    node->SetHasChildren(IsRootSupported(static_cast<DriveRoot*>(item)));
    node->Owner()->Invalidate();
  }
  UpdateStartButton();
}

// Engine hook installed by PrepareSelectorPanel; the change code picks the tree update for the
// reported item.
void OnItemView(FileItem* item, int change) {
  switch (change) {
    case kItemShown: ShowNewItem(item); break;
    case kItemChanged: RefreshItemNode(item), RefreshItemState(item); break;
    case kItemRemoved: RemoveItemNode(item); break;
    // A moved item drops its old node and is shown again under its current parent, by the same
    // rules as a new item.
    case kItemMoved:
      if (TTreeNode* node = NodeOfItem(item)) node->Delete();
      item->treeNode = nullptr;
      ShowNewItem(item);
      break;
    case kRootRefreshed: RefreshRootNode(item); break;
  }
}

// ---- browser events ----

void OnCompare(void*, TObject*, TTreeNode* a, TTreeNode* b, int& result) {
  // Sorting is delegated to CompareItems; a node without an item compares equal.
  FileItem* x = ItemOf(a);
  FileItem* y = ItemOf(b);
  result = x && y ? CompareItems(x, y) : 0;
}

void OnExpanding(void*, TObject* sender, TTreeNode* node, bool& allow) {
  FileItem* item = ItemOf(node);
  auto* tree = static_cast<TTreeView*>(sender);
  if (!item || !item->isFolder) {
    allow = false;
    return;
  }
  BeginBrowserWork();
  tree->BeginUpdate();
  // A folder that is only to be created holds copies and nothing on disk: its items are all there.
  int e = item->listed || !item->exists ? 0 : ListFolder(item);
  // A listing error, or a folder with no items, removes the expand button and cancels the opening.
  if (e || !item->firstChild) {
    node->SetHasChildren(false);
    allow = false;
  } else {
    // Only items without a node get one, so items already shown are not duplicated; messages are
    // pumped after each node so the wait form stays live during long folders.
    for (FileItem* c = item->firstChild; c; c = c->next) {
      if (!NodeOfItem(c)) AddItemNode(tree, node, c);
      Application->ProcessMessages();
    }
    tree->CustomSort(node);
    node->SetStateIndex(IconOf(item, true));
  }
  tree->EndUpdate();
  EndBrowserWork();
}

// Closing discards the child nodes but keeps the expand button, so reopening rebuilds them through
// OnExpanding.
void OnCollapsed(void*, TObject* sender, TTreeNode* node) {
  auto* tree = static_cast<TTreeView*>(sender);
  FileItem* item = ItemOf(node);
  tree->BeginUpdate();
  node->DeleteChildren();
  node->SetHasChildren(true);
  if (item) node->SetStateIndex(IconOf(item, false));
  tree->EndUpdate();
}

// Clears the item's back-link only if it still points at this node, so a newer node made for the
// item keeps its link.
void OnDeletion(void*, TObject*, TTreeNode* node) {
  if (FileItem* item = ItemOf(node))
    if (item->treeNode == node) item->treeNode = nullptr;
}

// Items on disk draw black. A planned copy takes its source's bay colour while that source root
// still has a node, a planned folder with content takes its first child's colour recursively, and
// any other planned item takes its own root's bay colour.
TColor ItemColour(const FileItem* item) {
  if (item->exists) return clBlack;
  if (item->sourceLink) {
    const DriveRoot* root = RootOfItem(item->sourceLink);
    return root && root->treeNode ? BayColour(root->info.bay) : clBlack;
  }
  if (item->isFolder && item->firstChild) return ItemColour(item->firstChild);
  const DriveRoot* own = RootOfItem(item);
  return own ? BayColour(own->info.bay) : clBlack;
}

// During a drag the selection colours are replaced: only a drop target that can accept the dragged
// item is highlighted, white on blue, and every other row gets a white background.
void OnCustomDraw(void*, TObject*, TTreeNode* node, bool selected, TColor& text, TColor& back) {
  FileItem* item = ItemOf(node);
  if (!item) return;
  text = ItemColour(item);
  if (g.dragTree) {
    if (item == g.dropTarget && g.dragged && CanCopyInto(item, g.dragged)) {
      back = kDropHighlight;
      text = clWhite;
    } else {
      back = clWhite;
    }
  } else if (selected) {
    back = kDropHighlight;
    text = clNone;
  }
}

void OnStartDrag(void*, TObject* sender) {
  g.dragTree = static_cast<TclDiskBrowser*>(sender);
  g.dragged = ItemOf(g.dragTree->Selected());
  g.dropTarget = nullptr;
}

TclDiskBrowser* AsBrowser(TObject* o) { return dynamic_cast<TclDiskBrowser*>(o); }

// Accepts only drags from one disk browser into another; the tree repaints only when the item
// under the cursor changes.
void OnDragOver(void*, TObject* sender, TObject* source, int x, int y, bool& accept) {
  auto* tree = AsBrowser(sender);
  accept = false;
  if (!tree || !AsBrowser(source) || source == sender || !g.dragged) return;
  FileItem* item = ItemOf(tree->GetNodeAt(x, y));
  if (item != g.dropTarget) {
    g.dropTarget = item;
    tree->Invalidate();
  }
  accept = item && CanCopyInto(item, g.dragged);
}

// Drag state is cleared and both trees are repainted before the drop is acted on, so the
// highlights go even when the drop is refused.
void OnEndDrag(void*, TObject* sender, TObject* target, int x, int y) {
  auto* source = AsBrowser(sender);
  FileItem* dragged = g.dragged;
  TTreeView* previousTarget = nullptr;
  // The last visible browser other than the source is taken as the other pane to repaint.
  for (BayRecord& b : g.bays)
    if (b.browser != source && b.browser->Visible()) previousTarget = b.browser;
  g.dragTree = nullptr;
  g.dragged = g.dropTarget = nullptr;
  if (source) source->Invalidate();
  if (previousTarget) previousTarget->Invalidate();
  if (!dragged || !target) return;
  // Dropping on the bin removes the dragged item's copy through RemoveSelectionUpward.
  if (target == g.bin) {
    BeginBrowserWork();
    RemoveSelectionUpward(dragged);
    EndBrowserWork();
    return;
  }
  auto* tree = AsBrowser(target);
  if (!tree || tree == source) return;
  FileItem* folder = ItemOf(tree->GetNodeAt(x, y));
  if (!folder || !CanCopyInto(folder, dragged)) return;
  BeginBrowserWork();
  // A nonzero result from AddSelection is shown as a system error only after the wait state has
  // ended.
  const int e = AddSelection(folder, dragged);
  EndBrowserWork();
  if (e) ShowSystemError(e);
  UpdateStartButton();
}

// The bin accepts only a dragged item that has a selection to remove.
void OnBinDragOver(void*, TObject*, TObject* source, int, int, bool& accept) {
  accept = AsBrowser(source) && g.dragged && HasSelection(g.dragged);
}

// handled is set even over empty space, so no default menu appears there; the menu's only item is
// visible only when the clicked item has a selection.
void OnContextPopup(void*, TObject* sender, POINT p, bool& handled) {
  handled = true;
  auto* tree = static_cast<TTreeView*>(sender);
  g.clicked = ItemOf(tree->GetNodeAt(p.x, p.y));
  if (!g.clicked) return;
  g.menu->Item(0)->Visible = HasSelection(g.clicked);
  POINT s = p;
  // Popup takes screen coordinates, so the tree's client point is converted first.
  ClientToScreen(tree->Handle(), &s);
  g.menu->Popup(s.x, s.y);
}

void RemoveClickedCopy(void*, TObject*) {
  if (!g.clicked) return;
  BeginBrowserWork();
  RemoveSelectionUpward(g.clicked);
  EndBrowserWork();
  g.clicked = nullptr;
}

// A root that already has a node is left alone, so a drive reported twice still gets a single
// node.
void AddDriveNode(TclDiskBrowser* tree, FileItem* root) {
  if (NodeOfItem(root)) return;
  AddItemNode(tree, nullptr, root);
  tree->SetCursor(crHandPoint);
}

// ---- tabs ----

void LayoutPane(bool left);

// The chosen bay's tab is disabled so it reads as the current one; the other tabs stay clickable.
void SelectSourceBay(int b) {
  for (int i = 0; i < 6; ++i) g.bays[i].sourceTab->SetEnabled(i != b);
  g.left = b;
  LayoutPane(true);
}

void SelectTargetBay(int b) {
  for (int i = 0; i < 6; ++i) g.bays[i].targetTab->SetEnabled(i != b);
  g.right = b;
  LayoutPane(false);
}

void ShowPaneBrowsers() {
  for (int i = 0; i < 6; ++i) g.bays[i].browser->SetVisible(g.shown && (i == g.left || i == g.right));
}

// Keeps the two panes on different bays: picking the bay the other side shows swaps them. With
// left 0 and right 2, clicking target tab 0 first sets the source to 2, then sets the target to 0.
void OnBayTabClick(void*, TObject* sender) {
  for (int i = 0; i < 6; ++i) {
    if (sender == g.bays[i].sourceTab) {
      if (i == g.right) SelectTargetBay(g.left);
      SelectSourceBay(i);
    } else if (sender == g.bays[i].targetTab) {
      if (i == g.left) SelectSourceBay(g.right);
      SelectTargetBay(i);
    }
  }
  ShowPaneBrowsers();
}

void StartClick(void*, TObject*) {
  if (HasAnySelection()) ShowProgressPage();
}

// Passing false detaches the tab and Start clicks during browser work; passing true restores them.
void BindHandlers(bool bind) {
  for (BayRecord& b : g.bays)
    for (TclCaptionButton* t : {b.sourceTab, b.targetTab}) {
      t->SetOnClick(bind ? OnBayTabClick : nullptr, nullptr);
    }
  g.start->SetOnClick(bind ? StartClick : nullptr, nullptr);
}

void BindBrowser(TclDiskBrowser* t, bool bind) {
  if (!bind) {
    t->OnCompare.Unbind(), t->OnExpanding.Unbind(), t->OnCollapsed.Unbind(), t->OnCustomDrawItem.Unbind();
    t->OnStartDrag.Unbind(), t->OnDragOver.Unbind(), t->OnEndDrag.Unbind(), t->OnContextPopup.Unbind();
    return;
  }
  t->OnCompare.Bind(OnCompare);
  t->OnExpanding.Bind(OnExpanding);
  t->OnCollapsed.Bind(OnCollapsed);
  t->OnDeletion.Bind(OnDeletion);
  t->OnCustomDrawItem.Bind(OnCustomDraw);
  t->OnStartDrag.Bind(OnStartDrag);
  t->OnDragOver.Bind(OnDragOver);
  t->OnEndDrag.Bind(OnEndDrag);
  t->OnContextPopup.Bind(OnContextPopup);
}

// Tab captions show the bay number counted from 1.
TclCaptionButton* CreateTab(TForm* f, const std::wstring& name, int bay) {
  TclCaptionButton* t = CreateFlatButton(f, name.c_str(), RGB(153, 153, 153), RGB(0, 102, 204));
  t->SetTop(84);
  t->SetFontName("Arial");
  t->SetFontHeight(32);
  t->SetCaption(std::to_wstring(bay + 1));
  t->Hide();
  return t;
}

TShape* CreateBar(TForm* f, int bay) {
  TShape* s = CreateRectShape(f, 122, 0, 4, 34, BayColour(bay));
  s->Hide();
  return s;
}

// Each pane takes half of the client width less 48 pixels of margin. A width of 1000 gives panes
// 476 wide, the left pane at 16 and the right at 1000 - 476 - 16 = 508.
void LayoutPane(bool left) {
  TForm* f = MainForm();
  const int w = f->ClientWidth(), p = (w - 48) / 2;
  const int start = left ? 16 : w - p - 16;
  for (int i = 0; i < 6; ++i) {
    // Tabs 0 and 1 share the pane's edge and tabs 2 to 5 step by 45. Because Show displays only
    // tab 0 in the source row and only tabs 1 to 5 in the target row, the first visible tab in
    // each row lines up with its pane.
    const int x = start + (i <= 1 ? 0 : 45 * (i - 1));
    TclCaptionButton* tab = left ? g.bays[i].sourceTab : g.bays[i].targetTab;
    TShape* bar = left ? g.bays[i].sourceBar : g.bays[i].targetBar;
    tab->SetLeft(x);
    bar->SetLeft(x);
  }
  const int bay = left ? g.left : g.right;
  if (bay < 0) return;
  TclDiskBrowser* b = g.bays[bay].browser;
  b->SetAnchors(left ? akLeft | akTop | akBottom : akTop | akRight | akBottom);
  // The browser starts below the tab row at 132, and its bottom lands 72 pixels above the client
  // bottom, since 132 + (ClientHeight - 204) = ClientHeight - 72.
  b->SetBounds(start, 132, p, f->ClientHeight() - 204);
}

// The constructor resets the shared panel state and the name filters; Create builds the controls
// once, and Show and Hide switch them as a group.
class clPageFilesCopySelector : public clCustomPage {
 public:
  clPageFilesCopySelector() {
    g = Panel();
    ResetNameFilters();
  }
  bool Create() override;
  void Show() override;
  void Hide() override;
  void ApplyLanguage() override;
  void Layout() override;
};

// Returns false if the Start button or the bin picture can't be made; the six browsers are built
// first, and every control starts hidden.
bool clPageFilesCopySelector::Create() {
  TForm* f = MainForm();
  for (int i = 0; i < 6; ++i) {
    BayRecord& b = g.bays[i];
    b.sourceTab = CreateTab(f, L"SourceTab" + std::to_wstring(i), i);
    b.sourceBar = CreateBar(f, i);
    b.targetTab = CreateTab(f, L"TargetTab" + std::to_wstring(i), i);
    b.targetBar = CreateBar(f, i);
    auto* t = new TclDiskBrowser(f);
    t->Name = L"Browser" + std::to_wstring(i);
    t->bay = i;
    t->ReadOnly = true;
    t->ShowRoot = t->ShowButtons = t->ShowLines = true;
    t->HideSelection = true;
    // Automatic drag mode lets the mouse begin a drag, which reaches OnStartDrag.
    t->DragMode = dmAutomatic;
    t->SetColor(clWhite);
    t->SetParentFont(false);
    t->Font.SetName(L"Arial");
    t->Font.SetHeight(16);
    t->SetBounds(16, 132, 300, f->ClientHeight() - 204);
    t->SetParent(f);
    t->SetStateImages(SystemSmallIcons());
    t->Hide();
    b.browser = t;
  }
  g.start = CreatePanelButton(f, L"StartButton");
  g.bin = CreatePng(f, L"Bin", 21416);
  if (!g.start || !g.bin) return false;
  g.start->Hide();
  g.bin->SetTop(f->ClientHeight() - 56);
  g.bin->OnDragOver.Bind(OnBinDragOver);
  g.bin->Hide();
  g.menu = new TPopupMenu(f);
  g.menu->AutoHotkeys = true;
  // With AutoPopup off, the menu opens only from OnContextPopup, after the clicked item is known.
  g.menu->AutoPopup = false;
  TMenuItem* item = g.menu->Add(L"Remove Copy");
  item->OnClick.Bind(RemoveClickedCopy);
  BindHandlers(true);
  return true;
}

// The source row shows only bay 0's tab and the target row shows bays 1 to 5; the browsers follow
// the current left and right bays.
void clPageFilesCopySelector::Show() {
  for (int i = 0; i < 6; ++i) {
    g.bays[i].sourceTab->SetVisible(i == 0);
    g.bays[i].sourceBar->SetVisible(i == 0);
    g.bays[i].targetTab->SetVisible(i > 0);
    g.bays[i].targetBar->SetVisible(i > 0);
  }
  g.shown = true;
  ShowPaneBrowsers();
  g.start->Show();
  g.bin->Show();
}

void clPageFilesCopySelector::Hide() {
  g.shown = false;
  for (BayRecord& b : g.bays) {
    for (TControl* c : {static_cast<TControl*>(b.sourceTab), static_cast<TControl*>(b.sourceBar),
                        static_cast<TControl*>(b.targetTab), static_cast<TControl*>(b.targetBar),
                        static_cast<TControl*>(b.browser)})
      c->Hide();
  }
  g.start->Hide();
  g.bin->Hide();
}

// Captions come from TextOf by number, and the menu takes the form's reading direction.
void clPageFilesCopySelector::ApplyLanguage() {
  TForm* f = MainForm();
  for (BayRecord& b : g.bays) b.browser->Font.SetName(f->Font.Name());
  g.start->CaptionLabel()->Font.SetCharset(f->Font.Charset());
  g.start->CaptionLabel()->Font.SetName(f->Font.Name());
  g.start->SetCaption(TextOf(20060));
  g.menu->BiDiMode = f->BiDiMode();
  g.menu->Item(0)->Caption = TextOf(20053);
}

void clPageFilesCopySelector::Layout() {
  LayoutPane(true);
  LayoutPane(false);
  TForm* f = MainForm();
  g.start->SetLeft(f->ClientWidth() - 116);
  g.start->SetAnchors(akRight | akBottom);
  g.bin->SetLeft(16);
  g.bin->SetAnchors(akLeft | akBottom);
}

}  // namespace

clCustomPage* NewSelectorPage() { return new clPageFilesCopySelector(); }

// The source is always bay 0. The target is the lowest bay from 1 to 5 whose deviceNumber is
// non-negative, or bay 1 if there is none: with devices only in bays 3 and 5, the target is 3.
void ResetBayTabs() {
  SelectSourceBay(0);
  int target = 1;
  for (int b = 5; b >= 1; --b)
    if (BayTable()[b].deviceNumber >= 0) target = b;
  SelectTargetBay(target);
  ShowPaneBrowsers();
}

void ClearBayBrowsers() {
  for (BayRecord& b : g.bays)
    if (b.browser) b.browser->Clear();
}

// The engine hook is removed first, so no item change reaches a browser whose events are already
// unbound.
void ReleaseBayBrowsers() {
  SetItemViewHook(nullptr);
  for (BayRecord& b : g.bays)
    if (b.browser) BindBrowser(b.browser, false);
}

// Start is disabled first and then re-evaluated once the hook and browser events are in place.
void PrepareSelectorPanel() {
  g.start->SetEnabled(false);
  SetItemViewHook(OnItemView);
  for (BayRecord& b : g.bays) BindBrowser(b.browser, true);
  UpdateStartButton();
}

// Turning changes off also drops everything queued.
void EnableShellChanges(bool on) {
  g.shellChanges = on;
  if (!on) g.pending.clear();
}

void RefreshStartButton() { UpdateStartButton(); }

// Arrivals are applied at once rather than queued; a node is added only while the page is shown.
void OnBayDriveArrived(int bay, wchar_t letter) {
  if (!g.shellChanges || bay < 0 || bay >= 6) return;
  DriveRoot* root = AddDriveRoot(letter, bay);
  if (root && g.shown) AddDriveNode(g.bays[bay].browser, root);
}

namespace {

// A change recorded without a path or other path passes null for it; media events use only the
// first character of the path, as a drive letter.
void ApplyChange(const PendingChange& c) {
  const wchar_t* path = c.hasPath ? c.path.c_str() : nullptr;
  const wchar_t* other = c.hasOther ? c.other.c_str() : nullptr;
  switch (c.event) {
    case kDriveGone: OnDriveRemoved(c.path[0]); break;
    case SHCNE_RENAMEITEM:
    case SHCNE_RENAMEFOLDER: OnPathRenamed(path, other); break;
    case SHCNE_CREATE:
    case SHCNE_MKDIR: OnPathCreated(path); break;
    case SHCNE_DELETE:
    case SHCNE_RMDIR: OnPathDeleted(path); break;
    case SHCNE_MEDIAINSERTED:
      if (path) OnMediaInserted(path[0]);
      break;
    case SHCNE_MEDIAREMOVED:
      if (path) OnMediaRemoved(path[0]);
      break;
    case SHCNE_UPDATEDIR:
    case SHCNE_UPDATEITEM: OnPathUpdated(path); break;
  }
  UpdateStartButton();
}

void TakeChange(PendingChange change) {
  if (g.busy) g.pending.push_back(std::move(change));
  else ApplyChange(change);
}

// The queue is swapped out before the replay, so changes arriving while it runs don't touch the
// vector being walked; shellChanges is checked for each change, so turning it off stops the rest.
void ApplyPendingChanges() {
  std::vector<PendingChange> changes;
  changes.swap(g.pending);
  for (const PendingChange& c : changes)
    if (g.shellChanges) ApplyChange(c);
}

}  // namespace

// Links into the drive's tree from other bays go with it (Removal rules of the trees).
void OnBayDriveGone(wchar_t letter) {
  // A removal is queued like a shell change, as kDriveGone with the letter as a one-character
  // path.
  if (!g.shellChanges) return;
  TakeChange({kDriveGone, std::wstring(1, letter), std::wstring(), true, false});
}

// Old-style delivery: wParam points at the two item lists, lParam is the event.
void OnShellChange(WPARAM pidls, LPARAM event) {
  if (!g.shellChanges || !pidls) return;
  // Only the ten listed events pass; any other is dropped before the item lists are read.
  switch (event) {
    case SHCNE_RENAMEITEM: case SHCNE_RENAMEFOLDER: case SHCNE_CREATE: case SHCNE_MKDIR:
    case SHCNE_DELETE: case SHCNE_RMDIR: case SHCNE_MEDIAINSERTED: case SHCNE_MEDIAREMOVED:
    case SHCNE_UPDATEDIR: case SHCNE_UPDATEITEM: break;
    default: return;
  }
  auto* lists = reinterpret_cast<LPCITEMIDLIST*>(pidls);
  // A list that yields no path becomes an empty string with its has-flag false; both buffers are
  // released with free once copied into the change.
  wchar_t* path = ShellPathOfIdListW(lists[0]);
  wchar_t* other = ShellPathOfIdListW(lists[1]);
  TakeChange({LONG(event), path ? path : L"", other ? other : L"", path != nullptr, other != nullptr});
  free(path);
  free(other);
}

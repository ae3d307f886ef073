/*
 * Shows the filter model's folder items in a check-box tree view and sends every user check change
 * back to its clFolderTreeOwner. Each item and its node point at each other through item->TreeNode
 * and the node's data, and the deletion handler keeps that link from dangling. Child nodes are
 * built when a folder expands, listing it on first use, and are deleted again when it collapses.
 * Long work runs between the owner's FilterBusyOn and FilterBusyOff, and ProbeText reports the
 * visible nodes for automation.
 */
#include "mirrorvale/ui/foldertreeview.h"

#include "framework/forms.h"
#include "framework/imagelist.h"
#include "lib/os/osinfo.h"
#include "mirrorvale/ui/dialogparts.h"

using namespace fw;
using FItem = mvfilter::FolderItem;
using FRoot = mvfilter::FolderRootItem;

namespace mvdlg {
namespace {

// A null item maps to a null node, so callers can pass items that were never shown.
TTreeNode* NodeOfItem(FItem* item) { return item ? static_cast<TTreeNode*>(item->TreeNode) : nullptr; }

const wchar_t* CaptionOf(FItem* item) {
  if (item->Caption && *item->Caption) return item->Caption;
  // A non-empty caption wins over the name, and an item with neither shows an empty text.
  return item->Name ? item->Name : L"";
}

// A folder can expand while it has children or they were never listed.
bool CanExpand(FItem* item) { return item->IsFolder && (item->FirstChild || !item->ChildrenListed); }

}  // namespace

// Only an excluded item becomes included; an included or partly included one becomes excluded.
uint8_t ClickedCheckState(uint8_t itemState) {
  return itemState == mvfilter::kFolderExcluded ? mvfilter::kFolderIncluded : mvfilter::kFolderExcluded;
}

// Example: "Docs" with n = 1234567 groups the 7 digits as 1,234,567 (commas before indexes 1 and
// 4) and gives "Docs (1,234,567 Bytes)"; n = 0 returns the caption alone.
std::wstring CaptionWithSize(const wchar_t* caption, uint64_t n) {
  std::wstring out = caption ? caption : L"";
  if (n == 0) return out;
  std::wstring digits = std::to_wstring(n), grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i && (digits.size() - i) % 3 == 0) grouped += L',';
    grouped += digits[i];
  }
  return out + L" (" + grouped + L" Bytes)";
}

TclFolderTreeView::TclFolderTreeView(TComponent* owner, clFolderTreeOwner* treeOwner)
    : TTreeView(owner), treeOwner_(treeOwner) {
  Setup();
}

TclFolderTreeView::~TclFolderTreeView() {
  // Any global pointer to this tree is cleared first, so it never points at a view being
  // destroyed.
  if (&FolderTreeView() == this) SetFolderTreeView(nullptr);
  // The nodes go before the list they draw from.
  Clear();
  DestroyHandle();
  if (states_) ImageList_Destroy(states_);
}

void TclFolderTreeView::Setup() {
  ReadOnly = true;
  ShowRoot = ShowButtons = ShowLines = true;
  HideSelection = false;
  DragMode = dmManual;
  CheckBoxes = true;
  SetColor(clWhite);
  SetParentFont(false);
  Font.SetHeight(16);
  SetImages(GetSystemImageList());
  HIMAGELIST states = CreateFolderTreeStates();
  // A repeated Setup frees the previous state images before keeping the new list.
  if (states_) ImageList_Destroy(states_);
  states_ = states;
  SetStateImages(states_);
  // Clicks reach the model's own state, never a state the control cycled to.
  CheckStates = 3;
  OnClick.Bind(OnTreeClick, this);
  OnExpanding.Bind(OnTreeExpanding, this);
  OnCollapsed.Bind(OnTreeCollapsed, this);
  OnCompare.Bind(OnTreeCompare, this);
  OnDeletion.Bind(OnTreeDeletion, this);
  OnGetImageIndex.Bind(OnTreeGetImageIndex, this);
  OnGetSelectedIndex.Bind(OnTreeGetImageIndex, this);
}

// A root that already has a node counts as added; whether it gets an expand button depends on
// IsListableRoot.
bool TclFolderTreeView::AddRootNode(FRoot* root) {
  if (!root) return false;
  if (root->TreeNode) return true;
  TTreeNode* node = AddChild(nullptr, CaptionOf(root), root);
  if (!node) return false;
  root->TreeNode = node;
  node->SetHasChildren(IsListableRoot(root));
  node->SetStateIndex(root->State);
  // Sets the view's own cursor to the hand pointer once it holds a root.
  SetCursor(crHandPoint);
  return true;
}

TTreeNode* TclFolderTreeView::AddItemNode(TTreeNode* parent, FItem* item) {
  TTreeNode* node = AddChild(parent, item->Name ? item->Name : L"", item);
  if (!node) return nullptr;
  // The link back from the item lets later state redraws and removals find its node.
  item->TreeNode = node;
  node->SetHasChildren(CanExpand(item));
  node->SetStateIndex(item->State);
  return node;
}

void TclFolderTreeView::ShowItemCaptionWithSize(FItem* item, uint64_t n) {
  if (TTreeNode* node = NodeOfItem(item)) node->SetText(CaptionWithSize(CaptionOf(item), n));
}

void TclFolderTreeView::ShowNewItemNode(FItem* item) {
  // Items already shown, and parentless items, are ignored here; roots come in through
  // AddRootNode.
  if (!item || item->TreeNode || !item->Parent) return;
  TTreeNode* parent = NodeOfItem(item->Parent);
  if (!parent) return;
  // A collapsed parent only gains an expand button; the node itself is built when the parent
  // expands.
  if (parent->Expanded())
    AddItemNode(parent, item);
  else
    parent->SetHasChildren(true);
}

void TclFolderTreeView::RemoveItemNode(FItem* item) {
  TTreeNode* node = NodeOfItem(item);
  if (!node) return;
  if (item->IsRoot) {
    // The link is cut on both sides before the delete, so the deletion handler finds no item to
    // update.
    item->TreeNode = nullptr;
    node->Data = nullptr;
    node->Delete();
    return;
  }
  TTreeNode* parent = node->Parent();
  node->Delete();
  // When the last child goes, the parent collapses and keeps a button only if its item can still
  // expand.
  if (parent && !parent->FirstChild()) {
    parent->Collapse();
    FItem* parentItem = ItemOfNode(parent);
    parent->SetHasChildren(parentItem && CanExpand(parentItem));
  }
}

void TclFolderTreeView::RedrawItemState(FItem* item) {
  if (TTreeNode* node = NodeOfItem(item)) node->SetStateIndex(item->State);
}

void TclFolderTreeView::ProcessMessages() { Application->ProcessMessages(); }

// The framework has already cycled the shown state of the node the click or the space key was
// on; that only tells which node. The new state comes from the item's own state.
void TclFolderTreeView::OnTreeClick(void* self, TObject*) {
  auto* tree = static_cast<TclFolderTreeView*>(self);
  POINT p;
  GetCursorPos(&p);
  ::ScreenToClient(tree->Handle(), &p);
  // The node under the cursor is tried first; if it has no item, or its shown state still equals
  // the model's, the click was not on its check box, and the selected node is tried instead (the
  // space key case).
  TTreeNode* node = tree->GetNodeAt(p.x, p.y);
  FItem* item = ItemOfNode(node);
  if (!item || node->StateIndex() == item->State) {
    node = tree->Selected();
    item = ItemOfNode(node);
  }
  // Acts only when the framework changed the shown state, so a click elsewhere on a node changes
  // nothing.
  if (item && node->StateIndex() != item->State) tree->ApplyClick(node);
}

void TclFolderTreeView::ApplyClick(TTreeNode* node) {
  FItem* item = ItemOfNode(node);
  // The shown state goes back to the model's before the owner decides, so a stopped count leaves
  // the check box as it was.
  node->SetStateIndex(item->State);
  treeOwner_->SetFolderItemCheckState(item, ClickedCheckState(item->State));
}

void TclFolderTreeView::OnTreeExpanding(void* self, TObject*, TTreeNode* node, bool& allow) {
  auto* tree = static_cast<TclFolderTreeView*>(self);
  FItem* item = ItemOfNode(node);
  // Expansion is refused unless the children end up shown, and an item-less node never expands.
  allow = false;
  if (!item) return;
  tree->treeOwner_->FilterBusyOn();
  // A listing error leaves what was listed.
  if (!item->ChildrenListed) mvfilter::ListFolderItemChildren(item);
  // A folder found empty loses its expand button and stays collapsed.
  if (!item->FirstChild) {
    node->SetHasChildren(false);
    tree->treeOwner_->FilterBusyOff();
    return;
  }
  for (FItem* child = item->FirstChild; child; child = child->NextSibling) {
    // Only children without a node get one, and messages are pumped between nodes to keep the
    // window live.
    if (!child->TreeNode) tree->AddItemNode(node, child);
    Application->ProcessMessages();
  }
  node->SetHasChildren(CanExpand(item));
  // Sorting uses OnTreeCompare, so the model's folder order decides the order of the nodes.
  tree->CustomSort(node);
  tree->treeOwner_->FilterBusyOff();
  allow = true;
}

void TclFolderTreeView::OnTreeCollapsed(void* self, TObject*, TTreeNode* node) {
  auto* tree = static_cast<TclFolderTreeView*>(self);
  tree->treeOwner_->FilterBusyOn();
  // The child nodes are dropped; the items stay, with the children still listed, so the next
  // expand rebuilds the nodes without listing again.
  node->DeleteChildren();
  node->SetHasChildren(true);
  tree->treeOwner_->FilterBusyOff();
}

void TclFolderTreeView::OnTreeCompare(void*, TObject*, TTreeNode* a, TTreeNode* b, int& result) {
  FItem* ia = ItemOfNode(a);
  FItem* ib = ItemOfNode(b);
  // A node without an item compares as equal.
  result = ia && ib ? mvfilter::CompareFolderItems(ia, ib) : 0;
}

void TclFolderTreeView::OnTreeDeletion(void*, TObject*, TTreeNode* node) {
  if (FItem* item = ItemOfNode(node))
    if (item->TreeNode == node) item->TreeNode = nullptr;
}

void TclFolderTreeView::OnTreeGetImageIndex(void*, TObject*, TTreeNode* node) {
  FItem* item = ItemOfNode(node);
  // An index is computed once per node; -1 means none has been set yet, and a -1 result leaves the
  // node to ask again.
  if (!item || node->ImageIndex() != -1) return;
  int index = item->IsFolder ? mvfilter::FolderItemIconIndex(item) : mvfilter::FileItemIconIndex(item);
  if (index != -1) {
    node->SetImageIndex(index);
    node->SetSelectedIndex(index);
  }
}

void TclFolderTreeView::ProbeNodes(std::wstring& out, TTreeNode* first, int depth) const {
  for (TTreeNode* n = first; n; n = n->NextSibling()) {
    RECT r = {};
    *reinterpret_cast<HTREEITEM*>(&r) = n->ItemId();
    SendMessageW(handle_, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r));
    // One line per node: depth;left;top;state;has children;expanded;text, each 0 or 1 for the two
    // flags.
    out += std::to_wstring(depth) + L';' + std::to_wstring(r.left) + L';' + std::to_wstring(r.top) + L';' +
           std::to_wstring(n->StateIndex()) + L';' + (n->HasChildren() ? L"1" : L"0") + L';' +
           (n->Expanded() ? L"1" : L"0") + L';' + n->Text() + L'\n';
    // Only expanded nodes are descended into, so the output holds just the nodes the tree has
    // built.
    if (n->Expanded()) ProbeNodes(out, n->FirstChild(), depth + 1);
  }
}

std::wstring TclFolderTreeView::ProbeText() const {
  std::wstring out;
  // Without a window handle there is nothing to measure, and the result is empty.
  if (handle_) ProbeNodes(out, TopItem(), 0);
  return out;
}

}  // namespace mvdlg

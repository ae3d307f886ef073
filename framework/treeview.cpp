/*
 * Wraps the common tree-view control, pairing each item with a heap TTreeNode whose pointer is
 * stored in the item's lParam. Nodes are created in AddChild and freed in Reflect when the control
 * sends TVN_DELETEITEM, so Clear, Delete and DeleteChildren free nodes through the control. Images
 * and child buttons are supplied on demand through TVN_GETDISPINFO. When the state list has more
 * than 15 images, the state index is shown as the normal icon instead of a state image. Dispatch
 * cycles check states and handles context menus before the drag manager and base class see the
 * message, and Reflect turns notifications into the tree's events.
 */
#include "framework/treeview.h"

#include "framework/dragdrop.h"

namespace fw {

TTreeView::TTreeView(TComponent* owner) : TSystemControl(owner) {
  width_ = 121, height_ = 97;
  color_ = clWhite;
}

TTreeView::~TTreeView() { DestroyHandle(); }

DWORD TTreeView::Style() const {
  DWORD s = WS_TABSTOP | WS_BORDER;
  if (ShowRoot) s |= TVS_LINESATROOT;
  if (ShowButtons) s |= TVS_HASBUTTONS;
  if (ShowLines) s |= TVS_HASLINES;
  if (!HideSelection) s |= TVS_SHOWSELALWAYS;
  if (!ReadOnly) s |= TVS_EDITLABELS;
  if (RowSelect) s |= TVS_FULLROWSELECT;
  // dmManual turns off the control's drag notification; otherwise TVN_BEGINDRAGW arrives and, with
  // dmAutomatic, starts a framework drag.
  if (DragMode == dmManual) s |= TVS_DISABLEDRAGDROP;
  return s;
}

void TTreeView::HandleCreated() {
  // The check-box style is set after creation, as the control asks; our own state list follows.
  if (CheckBoxes) SetWindowLongW(handle_, GWL_STYLE, GetWindowLongW(handle_, GWL_STYLE) | TVS_CHECKBOXES);
  SendMessageW(handle_, TVM_SETBKCOLOR, 0, color_);
  if (images_) SendMessageW(handle_, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(images_));
  // Reapplying the state list also decides whether it goes in the normal slot or the state slot.
  if (stateImages_) SetStateImages(stateImages_);
}

void TTreeView::SetImages(HIMAGELIST list) {
  images_ = list;
  // While the state list is shown as icons it occupies the normal slot, so a new image list is
  // only stored.
  if (handle_ && !stateAsIcons_) SendMessageW(handle_, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(list));
}

void TTreeView::SetStateImages(HIMAGELIST list) {
  stateImages_ = list;
  // An item's state image index has 4 bits (0–15), so a larger list is shown as normal icons
  // indexed by state_; 16 images switch to icon mode, 15 do not.
  stateAsIcons_ = list && ImageList_GetImageCount(list) > 15;
  if (!handle_) return;
  if (stateAsIcons_)
    SendMessageW(handle_, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(list));
  else
    SendMessageW(handle_, TVM_SETIMAGELIST, TVSIL_STATE, reinterpret_cast<LPARAM>(list));
}

void TTreeView::Insert(TTreeNode* node, HTREEITEM after) {
  TVINSERTSTRUCTW is = {};
  is.hParent = node->parent_ ? node->parent_->item_ : TVI_ROOT;
  is.hInsertAfter = after;
  is.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_CHILDREN | TVIF_STATE;
  is.item.pszText = const_cast<wchar_t*>(node->text_.c_str());
  is.item.lParam = reinterpret_cast<LPARAM>(node);
  // Images and the child flag are asked for later through TVN_GETDISPINFOW, so a node change needs
  // no update of the item here.
  is.item.iImage = I_IMAGECALLBACK;
  is.item.iSelectedImage = I_IMAGECALLBACK;
  is.item.cChildren = I_CHILDRENCALLBACK;
  is.item.stateMask = TVIS_STATEIMAGEMASK;
  // In icon mode the item's state bits stay 0, and state_ is shown through the image callback
  // instead.
  is.item.state = INDEXTOSTATEIMAGEMASK(stateAsIcons_ ? 0 : node->state_);
  node->item_ = reinterpret_cast<HTREEITEM>(SendMessageW(Handle(), TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&is)));
}

TTreeNode* TTreeView::AddChild(TTreeNode* parent, const std::wstring& text, void* data) {
  auto* node = new TTreeNode(this, parent);
  node->text_ = text;
  node->Data = data;
  Insert(node, TVI_LAST);
  // Without an item the control never sends TVN_DELETEITEMW for this node, so it is freed here.
  if (!node->item_) {
    delete node;
    return nullptr;
  }
  // Marks the parent so it shows an expand button even before it is first expanded.
  if (parent) parent->hasChildren_ = true;
  return node;
}

void TTreeView::Clear() {
  // Deleting TVI_ROOT removes every item, and each deletion notification frees its node in
  // Reflect.
  if (handle_) SendMessageW(handle_, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
}

TTreeNode* TTreeView::NodeOf(HTREEITEM item) const {
  if (!item || !handle_) return nullptr;
  TVITEMW it = {};
  it.mask = TVIF_PARAM | TVIF_HANDLE;
  it.hItem = item;
  if (!SendMessageW(handle_, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it))) return nullptr;
  // The lParam is the TTreeNode pointer stored by Insert.
  return reinterpret_cast<TTreeNode*>(it.lParam);
}

TTreeNode* TTreeView::TopItem() const {
  return handle_ ? NodeOf(reinterpret_cast<HTREEITEM>(SendMessageW(handle_, TVM_GETNEXTITEM, TVGN_ROOT, 0))) : nullptr;
}

TTreeNode* TTreeView::Selected() const {
  return handle_ ? NodeOf(reinterpret_cast<HTREEITEM>(SendMessageW(handle_, TVM_GETNEXTITEM, TVGN_CARET, 0))) : nullptr;
}

void TTreeView::SetSelected(TTreeNode* node) {
  if (handle_) SendMessageW(handle_, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(node ? node->item_ : nullptr));
}

TTreeNode* TTreeView::GetNodeAt(int x, int y) const {
  if (!handle_) return nullptr;
  TVHITTESTINFO hit = {};
  hit.pt = POINT{x, y};
  SendMessageW(handle_, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
  return (hit.flags & TVHT_ONITEM) ? NodeOf(hit.hItem) : nullptr;
}

bool TTreeView::OnStateIcon(int x, int y) const {
  if (!handle_) return false;
  TVHITTESTINFO hit = {};
  hit.pt = POINT{x, y};
  SendMessageW(handle_, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
  return hit.hItem && (hit.flags & TVHT_ONITEMSTATEICON);
}

int CALLBACK TTreeView::Compare(LPARAM a, LPARAM b, LPARAM self) {
  auto* tree = reinterpret_cast<TTreeView*>(self);
  int result = 0;
  auto* na = reinterpret_cast<TTreeNode*>(a);
  auto* nb = reinterpret_cast<TTreeNode*>(b);
  if (tree->OnCompare)
    tree->OnCompare(tree, na, nb, result);
  else
    result = lstrcmpiW(na->text_.c_str(), nb->text_.c_str());
  return result;
}

void TTreeView::CustomSort(TTreeNode* parent) {
  if (!handle_) return;
  TVSORTCB sort = {parent ? parent->item_ : TVI_ROOT, Compare, reinterpret_cast<LPARAM>(this)};
  SendMessageW(handle_, TVM_SORTCHILDRENCB, 0, reinterpret_cast<LPARAM>(&sort));
}

void TTreeView::AlphaSort(TTreeNode* parent) {
  // The handler is set aside during the sort and restored after it, so AlphaSort sorts by text
  // even when OnCompare is bound.
  TEvent<TObject*, TTreeNode*, TTreeNode*, int&> saved = OnCompare;
  OnCompare.Unbind();
  CustomSort(parent);
  OnCompare = saved;
}

void TTreeView::BeginUpdate() {
  // Calls nest: only the first BeginUpdate stops redrawing, and only the matching last EndUpdate
  // turns it back on and repaints; two Begins and one End leave drawing off.
  if (updating_++ == 0 && handle_) SendMessageW(handle_, WM_SETREDRAW, FALSE, 0);
}

void TTreeView::EndUpdate() {
  if (updating_ > 0 && --updating_ == 0 && handle_) {
    SendMessageW(handle_, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(handle_, nullptr, TRUE);
  }
}

// Windows cycles a check box through the state images on a click, Wine only between 1 and 2:
// the framework does the cycling itself, the same everywhere.
void TTreeView::CycleState(TTreeNode* node) {
  int shown = node->StateIndex();
  // Steps through 1..CheckStates and wraps, e.g. with 3: 1→2, 2→3, 3→1; an index of 0 goes to 1,
  // and a CheckStates of 0 or less always gives 1.
  node->SetStateIndex(shown % (CheckStates > 0 ? CheckStates : 1) + 1);
}

void TTreeView::Dispatch(TMessage& m) {
  if (CheckBoxes && (m.Msg == WM_LBUTTONDOWN || m.Msg == WM_LBUTTONDBLCLK)) {
    int x = static_cast<short>(LOWORD(m.LParam)), y = static_cast<short>(HIWORD(m.LParam));
    TVHITTESTINFO hit = {};
    hit.pt = POINT{x, y};
    SendMessageW(handle_, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
    // A click on a state icon ends here and is not passed on, so the control's own check cycling
    // never runs.
    if (hit.hItem && (hit.flags & TVHT_ONITEMSTATEICON)) {
      if (TTreeNode* node = NodeOf(hit.hItem)) {
        CycleState(node);
        OnClick(this);
      }
      m.Result = 0;
      return;
    }
  }
  if (CheckBoxes && m.Msg == WM_KEYDOWN && m.WParam == VK_SPACE) {
    if (TTreeNode* node = Selected()) {
      CycleState(node);
      OnClick(this);
    }
    m.Result = 0;
    return;
  }
  // The space character is swallowed as well, since the key-down has already cycled the state.
  if (CheckBoxes && m.Msg == WM_CHAR && m.WParam == L' ') {
    m.Result = 0;
    return;
  }
  if (m.Msg == WM_CONTEXTMENU) {
    // The screen point from lParam is converted to client coordinates for OnContextPopup; a
    // handler that clears handled lets the message go on to default processing.
    POINT p = {static_cast<short>(LOWORD(m.LParam)), static_cast<short>(HIWORD(m.LParam))};
    ::ScreenToClient(handle_, &p);
    bool handled = true;
    OnContextPopup(this, p, handled);
    if (handled) {
      m.Result = 0;
      return;
    }
  }
  // The drag manager sees messages before the base class; a message it consumes goes no further.
  if (TDragManager::Instance().Dispatch(*this, m)) return;
  TSystemControl::Dispatch(m);
}

bool TTreeView::Reflect(TMessage& m) {
  if (m.Msg != WM_NOTIFY) return false;
  auto* hdr = reinterpret_cast<NMHDR*>(m.LParam);
  switch (hdr->code) {
    case TVN_GETDISPINFOW: {
      auto* di = reinterpret_cast<NMTVDISPINFOW*>(m.LParam);
      auto* node = reinterpret_cast<TTreeNode*>(di->item.lParam);
      // Items without a node get nothing filled in.
      if (!node) return true;
      if (di->item.mask & (TVIF_IMAGE | TVIF_SELECTEDIMAGE)) {
        if (stateAsIcons_) {
          di->item.iImage = di->item.iSelectedImage = node->state_;
        } else {
          // An index of -1 is asked of the handler on each display request until one is set; a
          // selected index that stays -1 falls back to the normal image.
          if (node->image_ == -1) OnGetImageIndex(this, node);
          if (node->selected_ == -1) OnGetSelectedIndex(this, node);
          di->item.iImage = node->image_;
          di->item.iSelectedImage = node->selected_ == -1 ? node->image_ : node->selected_;
        }
      }
      if (di->item.mask & TVIF_CHILDREN) di->item.cChildren = node->HasChildren() ? 1 : 0;
      return true;
    }
    case TVN_ITEMEXPANDINGW: {
      auto* tv = reinterpret_cast<NMTREEVIEWW*>(m.LParam);
      auto* node = reinterpret_cast<TTreeNode*>(tv->itemNew.lParam);
      bool allow = true;
      if (node && (tv->action & TVE_EXPAND)) OnExpanding(this, node, allow);
      // Returning TRUE from TVN_ITEMEXPANDINGW stops the expansion, so a handler that clears allow
      // vetoes it; collapsing is never asked about.
      m.Result = allow ? FALSE : TRUE;
      return true;
    }
    case TVN_ITEMEXPANDEDW: {
      auto* tv = reinterpret_cast<NMTREEVIEWW*>(m.LParam);
      auto* node = reinterpret_cast<TTreeNode*>(tv->itemNew.lParam);
      if (node && (tv->action & TVE_COLLAPSE)) OnCollapsed(this, node);
      return true;
    }
    case TVN_DELETEITEMW: {
      auto* tv = reinterpret_cast<NMTREEVIEWW*>(m.LParam);
      auto* node = reinterpret_cast<TTreeNode*>(tv->itemOld.lParam);
      if (node) {
        OnDeletion(this, node);
        // After OnDeletion the node is freed here, the only place the tree deletes nodes that have
        // items.
        delete node;
      }
      return true;
    }
    case TVN_BEGINDRAGW: {
      auto* tv = reinterpret_cast<NMTREEVIEWW*>(m.LParam);
      if (DragMode == dmAutomatic) {
        SendMessageW(handle_, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(tv->itemNew.hItem));
        OnStartDrag(this);
        TDragManager::Instance().Begin(this);
      }
      return true;
    }
    case NM_CLICK:
      OnClick(this);
      return true;
    case NM_RCLICK: {
      // The right click itself opens the context menu: the control's own WM_CONTEXTMENU does
      // not come on every system.
      DWORD pos = GetMessagePos();
      POINT p = {static_cast<short>(LOWORD(pos)), static_cast<short>(HIWORD(pos))};
      ::ScreenToClient(handle_, &p);
      bool handled = true;
      OnContextPopup(this, p, handled);
      // A nonzero result tells the control the right click was handled.
      m.Result = handled ? 1 : 0;
      return true;
    }
    case NM_DBLCLK:
      OnDblClick(this);
      return true;
    case NM_CUSTOMDRAW: {
      auto* cd = reinterpret_cast<NMTVCUSTOMDRAW*>(m.LParam);
      if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) {
        // Per-item notifications are requested only when OnCustomDrawItem is bound; a colour the
        // handler leaves at clNone keeps the default.
        m.Result = OnCustomDrawItem ? CDRF_NOTIFYITEMDRAW : CDRF_DODEFAULT;
      } else if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
        auto* node = reinterpret_cast<TTreeNode*>(cd->nmcd.lItemlParam);
        TColor text = clNone, back = clNone;
        if (node) OnCustomDrawItem(this, node, (cd->nmcd.uItemState & CDIS_SELECTED) != 0, text, back);
        if (text != clNone) cd->clrText = text;
        if (back != clNone) cd->clrTextBk = back;
        m.Result = CDRF_DODEFAULT;
      }
      return true;
    }
  }
  return false;
}

std::wstring TTreeView::ProbeText() const {
  TTreeNode* node = Selected();
  return node ? node->text_ : std::wstring();
}

int TTreeView::ProbeCheck() const {
  TTreeNode* node = Selected();
  // Without check boxes, or with no selection, the probe reports -1.
  return node && CheckBoxes ? node->StateIndex() : -1;
}

// ---- TTreeNode ----

void TTreeNode::SetText(const std::wstring& text) {
  text_ = text;
  TVITEMW it = {};
  it.mask = TVIF_TEXT | TVIF_HANDLE;
  it.hItem = item_;
  it.pszText = const_cast<wchar_t*>(text_.c_str());
  SendMessageW(tree_->Handle(), TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&it));
}

void TTreeNode::SetImageIndex(int i) {
  image_ = i;
  InvalidateRect(tree_->Handle(), nullptr, FALSE);
}

void TTreeNode::SetSelectedIndex(int i) {
  selected_ = i;
  InvalidateRect(tree_->Handle(), nullptr, FALSE);
}

int TTreeNode::StateIndex() const {
  if (tree_->stateAsIcons_) return state_;
  LRESULT s = SendMessageW(tree_->Handle(), TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(item_), TVIS_STATEIMAGEMASK);
  // The state image index sits in bits 12–15 of the item state, so 0x2000 gives 2.
  return static_cast<int>((s & TVIS_STATEIMAGEMASK) >> 12);
}

void TTreeNode::SetStateIndex(int i) {
  // state_ is kept in both modes, so in icon mode the display callback shows the last index set.
  state_ = i;
  if (tree_->stateAsIcons_) {
    InvalidateRect(tree_->Handle(), nullptr, FALSE);
    return;
  }
  TVITEMW it = {};
  it.mask = TVIF_STATE | TVIF_HANDLE;
  it.hItem = item_;
  it.stateMask = TVIS_STATEIMAGEMASK;
  it.state = INDEXTOSTATEIMAGEMASK(i);
  SendMessageW(tree_->Handle(), TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&it));
}

// True when hasChildren_ is set or a child item exists, so a node can show a button before its
// children are added.
bool TTreeNode::HasChildren() const { return hasChildren_ || FirstChild() != nullptr; }

void TTreeNode::SetHasChildren(bool v) {
  hasChildren_ = v;
  TVITEMW it = {};
  it.mask = TVIF_CHILDREN | TVIF_HANDLE;
  it.hItem = item_;
  // Setting cChildren back to the callback makes the control ask TVN_GETDISPINFOW again, where
  // HasChildren gives the new answer.
  it.cChildren = I_CHILDRENCALLBACK;
  SendMessageW(tree_->Handle(), TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&it));
  InvalidateRect(tree_->Handle(), nullptr, FALSE);
}

bool TTreeNode::Expanded() const {
  return (SendMessageW(tree_->Handle(), TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(item_), TVIS_EXPANDED) &
          TVIS_EXPANDED) != 0;
}

void TTreeNode::Expand(bool recurse) {
  SendMessageW(tree_->Handle(), TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item_));
  // Expanding works top-down, the parent before its children; Collapse works bottom-up, collapsing
  // children before their parent.
  if (recurse)
    for (TTreeNode* c = FirstChild(); c; c = c->NextSibling()) c->Expand(true);
}

void TTreeNode::Collapse(bool recurse) {
  if (recurse)
    for (TTreeNode* c = FirstChild(); c; c = c->NextSibling()) c->Collapse(true);
  SendMessageW(tree_->Handle(), TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(item_));
}

TTreeNode* TTreeNode::FirstChild() const {
  return tree_->NodeOf(reinterpret_cast<HTREEITEM>(
      SendMessageW(tree_->Handle(), TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(item_))));
}

TTreeNode* TTreeNode::NextSibling() const {
  return tree_->NodeOf(reinterpret_cast<HTREEITEM>(
      SendMessageW(tree_->Handle(), TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item_))));
}

int TTreeNode::Count() const {
  int n = 0;
  for (TTreeNode* c = FirstChild(); c; c = c->NextSibling()) ++n;
  return n;
}

void TTreeNode::Delete() { SendMessageW(tree_->Handle(), TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(item_)); }

// Each Delete frees the child through TVN_DELETEITEMW, so the loop asks FirstChild afresh each
// turn instead of stepping to a freed node's sibling.
void TTreeNode::DeleteChildren() {
  while (TTreeNode* c = FirstChild()) c->Delete();
}

}  // namespace fw

/*
 * Implements the control tree. TControl keeps bounds, visibility, font and anchor state and passes
 * changes to virtual hooks. TWinControl owns a native window, keeps its children in a z-ordered
 * list, and routes window messages to the object tied to each HWND through a window property.
 * Windowless controls repaint by asking their parent to invalidate their rectangle. A parent's
 * size change reaches each child's ParentResized through ResizeChildren, and fonts flow down to
 * children whose ParentFont is set. TSystemControl creates its system-class window once it has a
 * parent.
 */
#include "framework/controls.h"

#include "framework/dragdrop.h"

#include <algorithm>

namespace fw {

// WindowProc passes every exception here, so none leaves the window procedure and unwinds through
// system code.
void HandleWindowException(const Exception* e);  // forms.cpp

namespace {
// Each window stores its TWinControl pointer under this property, and FromHandle reads it back.
const wchar_t kObjectProp[] = L"fw.object";
}

// Binding the change event lets every edit of Font, whether made by code or copied from the
// parent, reach FontChangedThunk.
TControl::TControl(TComponent* owner) : TComponent(owner) { Font.OnChange.Bind(FontChangedThunk, this); }

// Unbinding first keeps font changes made during teardown from calling back into this control. The
// parent repaints the area the control leaves.
TControl::~TControl() {
  Font.OnChange.Unbind();
  TDragManager::Instance().Forget(this);
  if (parent_) {
    Invalidate();
    parent_->RemoveControl(this);
  }
}

// A font edit made by code turns ParentFont off, so the control keeps its own font; copies made by
// ParentFontChanged raise copyingFont_ and leave the flag set.
void TControl::FontChangedThunk(void* self, TObject*) {
  auto* c = static_cast<TControl*>(self);
  if (!c->copyingFont_) c->parentFont_ = false;
  c->FontChanged();
}

// Turning the flag on copies the parent's font at once; turning it off keeps the current font.
void TControl::SetParentFont(bool v) {
  parentFont_ = v;
  if (v) ParentFontChanged();
}

void TControl::ParentFontChanged() {
  if (!parentFont_ || !parent_) return;
  copyingFont_ = true;
  Font.Assign(parent_->Font);
  copyingFont_ = false;
}

// The old parent repaints the vacated area before losing the child. The new parent inserts it, its
// font is copied, the anchor distances are recorded from the current bounds, and an alClient
// control then fills the client area.
void TControl::SetParent(TWinControl* parent) {
  if (parent == parent_) return;
  if (parent_) {
    Invalidate();
    parent_->RemoveControl(this);
  }
  parent_ = parent;
  if (parent_) {
    parent_->InsertControl(this);
    ParentFontChanged();
    UpdateAnchorRules();
    if (align_ == alClient) ParentResized(parent_->ClientWidth(), parent_->ClientHeight());
    Invalidate();
  }
}

// Negative sizes clamp to 0, and unchanged bounds return early, so hooks and repaints fire only on
// real changes. The two Invalidate calls repaint the old and the new rectangle.
void TControl::SetBounds(int left, int top, int width, int height) {
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  Invalidate();
  left_ = left, top_ = top, width_ = width, height_ = height;
  // While ParentResized applies anchors, the recorded distances are kept; only moves made
  // elsewhere re-record them.
  if (!anchoring_) UpdateAnchorRules();
  BoundsChanged();
  Invalidate();
}

// Parent client width 500 with left 100 and width 200 gives anchorRight_ 200.
void TControl::UpdateAnchorRules() {
  if (!parent_) return;
  anchorRight_ = parent_->ClientWidth() - (left_ + width_);
  anchorBottom_ = parent_->ClientHeight() - (top_ + height_);
}

void TControl::SetAnchors(TAnchors a) {
  anchors_ = a;
  UpdateAnchorRules();
}

void TControl::SetAlign(TAlign a) {
  align_ = a;
  if (parent_ && a == alClient) ParentResized(parent_->ClientWidth(), parent_->ClientHeight());
}

// With akLeft|akRight, anchorRight_ 200 and left 100, a client width of 800 gives width
// 800-100-200=500. With akRight alone, width stays 200 and left becomes 400. Without akRight or
// akBottom the position does not change.
void TControl::ParentResized(int cw, int ch) {
  int l = left_, t = top_, w = width_, h = height_;
  if (align_ == alClient) {
    l = 0, t = 0, w = cw, h = ch;
  } else {
    if (anchors_ & akRight) {
      if (anchors_ & akLeft)
        w = cw - l - anchorRight_;
      else
        l = cw - w - anchorRight_;
    }
    if (anchors_ & akBottom) {
      if (anchors_ & akTop)
        h = ch - t - anchorBottom_;
      else
        t = ch - h - anchorBottom_;
    }
  }
  anchoring_ = true;
  SetBounds(l, t, w, h);
  anchoring_ = false;
}

// Adds the offset of each control that has no window yet until it reaches a windowed ancestor
// whose window exists, which converts the summed point. Without one, the unconverted sum is
// returned.
POINT TControl::ClientToScreen(POINT p) const {
  for (const TControl* c = this; c; c = c->parent_) {
    if (c->IsWindowed() && static_cast<const TWinControl*>(c)->HandleAllocated()) {
      ::ClientToScreen(const_cast<TWinControl*>(static_cast<const TWinControl*>(c))->Handle(), &p);
      return p;
    }
    p.x += c->left_, p.y += c->top_;
  }
  return p;
}

POINT TControl::ScreenToClient(POINT p) const {
  POINT origin = ClientToScreen(POINT{0, 0});
  return POINT{p.x - origin.x, p.y - origin.y};
}

void TControl::SetVisible(bool v) {
  if (v == visible_) return;
  if (!v) Invalidate();
  visible_ = v;
  VisibleChanged();
  Invalidate();
}

bool TControl::Showing() const {
  for (const TControl* c = this; c; c = c->parent_)
    if (!c->visible_) return false;
  return true;
}

void TControl::SetEnabled(bool v) {
  if (v == enabled_) return;
  enabled_ = v;
  EnabledChanged();
  Invalidate();
}

void TControl::SetColor(TColor c) {
  if (c != color_) color_ = c, Invalidate();
}

void TControl::SetCaption(const std::wstring& text) {
  if (text == caption_) return;
  caption_ = text;
  CaptionChanged();
}

void TControl::BringToFront() {
  if (parent_) parent_->RaiseControl(this, true);
}

void TControl::SendToBack() {
  if (parent_) parent_->RaiseControl(this, false);
}

// Windowed controls repaint through their own window, so only windowless ones ask the parent;
// without a parent there is nothing to repaint.
void TControl::Invalidate() {
  if (!parent_ || IsWindowed()) return;
  parent_->InvalidateArea(BoundsRect());
}

TWinControl::~TWinControl() {
  // Iterates over a copy because SetParent(nullptr) erases each child from controls_. Children are
  // detached, not deleted.
  for (TControl* c : std::vector<TControl*>(controls_)) c->SetParent(nullptr);
  DestroyHandle();
}

// WindowProc normally drops the property at WM_NCDESTROY; RemovePropW here covers a window that
// still exists after DestroyWindow.
void TWinControl::DestroyHandle() {
  if (handle_) {
    HWND h = handle_;
    DestroyWindow(h);
    if (IsWindow(h)) RemovePropW(h, kObjectProp);
  }
  handle_ = nullptr;
}

HWND TWinControl::Handle() {
  if (!handle_) CreateHandle();
  return handle_;
}

// Before the window exists, the control's own size stands in for the client size.
int TWinControl::ClientWidth() const {
  RECT r;
  if (handle_ && GetClientRect(handle_, &r)) return r.right;
  return width_;
}

int TWinControl::ClientHeight() const {
  RECT r;
  if (handle_ && GetClientRect(handle_, &r)) return r.bottom;
  return height_;
}

bool TWinControl::Focused() const { return handle_ && GetFocus() == handle_; }

void TWinControl::SetFocus() {
  if (Handle()) ::SetFocus(handle_);
}

// A windowed child whose window exists is moved under this window now; one without a window gets
// its parent when it is created.
void TWinControl::InsertControl(TControl* c) {
  controls_.push_back(c);
  if (c->IsWindowed() && handle_) {
    auto* w = static_cast<TWinControl*>(c);
    if (w->HandleAllocated()) ::SetParent(w->Handle(), handle_);
  }
}

void TWinControl::RemoveControl(TControl* c) {
  auto it = std::find(controls_.begin(), controls_.end(), c);
  if (it == controls_.end()) return;
  controls_.erase(it);
  ControlRemoved(c);
}

// Moving a child to the end of the list draws it last, on top. Windowed children also change their
// native z-order.
void TWinControl::RaiseControl(TControl* c, bool top) {
  auto it = std::find(controls_.begin(), controls_.end(), c);
  if (it == controls_.end()) return;
  controls_.erase(it);
  if (top)
    controls_.push_back(c);
  else
    controls_.insert(controls_.begin(), c);
  if (c->IsWindowed()) {
    auto* w = static_cast<TWinControl*>(c);
    if (w->HandleAllocated())
      SetWindowPos(w->Handle(), top ? HWND_TOP : HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  c->Invalidate();
}

void TWinControl::InvalidateArea(const RECT& r) {
  if (handle_) InvalidateRect(handle_, &r, FALSE);
}

void TWinControl::ResizeChildren() {
  int cw = ClientWidth(), ch = ClientHeight();
  for (TControl* c : std::vector<TControl*>(controls_)) c->ParentResized(cw, ch);
}

void TWinControl::BoundsChanged() {
  if (handle_) MoveWindow(handle_, left_, top_, width_, height_, TRUE);
  ResizeChildren();
}

void TWinControl::VisibleChanged() {
  if (handle_) ShowWindow(handle_, visible_ ? SW_SHOWNA : SW_HIDE);
}

void TWinControl::EnabledChanged() {
  if (handle_) EnableWindow(handle_, enabled_);
}

void TWinControl::FontChanged() {
  if (handle_) SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(Font.Handle()), TRUE);
  for (TControl* c : controls_) c->ParentFontChanged();
}

void TWinControl::CaptionChanged() {
  if (handle_) SetWindowTextW(handle_, caption_.c_str());
}

// WM_NOTIFY names its sender in the NMHDR that LParam points to. Messages from this control's own
// window, or from windows with no object, are not reflected.
bool TWinControl::ReflectToChild(TMessage& m) {
  HWND from = nullptr;
  if (m.Msg == WM_COMMAND) from = reinterpret_cast<HWND>(m.LParam);
  else if (m.Msg == WM_NOTIFY) from = reinterpret_cast<NMHDR*>(m.LParam)->hwndFrom;
  else if (m.Msg >= WM_CTLCOLORMSGBOX && m.Msg <= WM_CTLCOLORSTATIC) from = reinterpret_cast<HWND>(m.LParam);
  if (!from || from == handle_) return false;
  TWinControl* child = FromHandle(from);
  return child && child != this && child->Reflect(m);
}

TWinControl* TWinControl::FromHandle(HWND h) { return static_cast<TWinControl*>(GetPropW(h, kObjectProp)); }

TWinControl* TWinControl::FromOwnHandle(HWND h) {
  DWORD process = 0;
  // Only a window of this process is looked up, since a property on another program's window is no
  // pointer here.
  if (!h || !GetWindowThreadProcessId(h, &process) || process != GetCurrentProcessId()) return nullptr;
  return FromHandle(h);
}

// Subclassing swaps in WindowProc and keeps the old procedure, which DefaultHandler then calls.
void TWinControl::AttachHandle(HWND h, bool subclass) {
  handle_ = h;
  SetPropW(h, kObjectProp, this);
  if (subclass)
    oldProc_ = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WindowProc)));
}

void TWinControl::DefaultHandler(TMessage& m) {
  m.Result = oldProc_ ? CallWindowProcW(oldProc_, handle_, m.Msg, m.WParam, m.LParam)
                      : DefWindowProcW(handle_, m.Msg, m.WParam, m.LParam);
}

// A cursor other than the default is set only over this window's client area, not over its
// children. Every other message goes to the default handling.
void TWinControl::Dispatch(TMessage& m) {
  if (m.Msg == WM_SETCURSOR && cursor_ != crDefault && reinterpret_cast<HWND>(m.WParam) == handle_ &&
      LOWORD(m.LParam) == HTCLIENT) {
    ::SetCursor(CursorHandle(cursor_));
    m.Result = TRUE;
    return;
  }
  DefaultHandler(m);
}

// When lpCreateParams carries the object, it is tied to the window at WM_NCCREATE, so the messages
// sent during creation already reach it.
LRESULT CALLBACK TWinControl::WindowProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    if (cs->lpCreateParams) {
      auto* self = static_cast<TWinControl*>(cs->lpCreateParams);
      self->handle_ = h;
      SetPropW(h, kObjectProp, self);
    }
  }
  TWinControl* self = FromHandle(h);
  if (!self) return DefWindowProcW(h, msg, wp, lp);
  TMessage m = {msg, wp, lp, 0};
  try {
    self->Dispatch(m);
  } catch (const Exception& e) {
    HandleWindowException(&e);
  } catch (...) {
    HandleWindowException(nullptr);
  }
  // WM_NCDESTROY is the window's last message: the property and the old procedure are restored,
  // and the object forgets the handle, so a later Handle() builds a new window.
  if (msg == WM_NCDESTROY) {
    RemovePropW(h, kObjectProp);
    if (self->oldProc_) SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(self->oldProc_));
    self->oldProc_ = nullptr;
    self->handle_ = nullptr;
  }
  return m.Result;
}

void TSystemControl::SetParent(TWinControl* parent) {
  TWinControl::SetParent(parent);
  if (parent && !handle_) CreateHandle();
}

// Does nothing without a parent. parent_->Handle() may create the parent's window first. No create
// parameter is passed, so AttachHandle binds and subclasses the window afterwards. A failed
// creation throws.
void TSystemControl::CreateHandle() {
  if (!parent_) return;
  HWND parentHandle = parent_->Handle();
  DWORD style = WS_CHILD | WS_CLIPSIBLINGS | Style() | (visible_ ? WS_VISIBLE : 0) | (enabled_ ? 0 : WS_DISABLED);
  HWND h = CreateWindowExW(ExStyle(), WindowClass(), caption_.c_str(), style, left_, top_, width_, height_,
                           parentHandle, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!h) throw Exception(L"Error creating window");
  AttachHandle(h, true);
  SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(Font.Handle()), FALSE);
  HandleCreated();
}

}  // namespace fw

/*
 * Runs at most one drag at a time for the whole process. Begin gives the mouse to the nearest
 * ancestor window that has a handle. From then on, Dispatch, called from that window's procedure,
 * turns its mouse, Esc, cursor and capture messages into OnDragOver, OnDragDrop and OnEndDrag
 * calls. End clears the drag state before calling any handler, so a handler may start or cancel
 * another drag.
 */
#include "framework/dragdrop.h"

#include "framework/forms.h"

namespace fw {

// Never destroyed: controls deleted at exit still tell it that they go.
TDragManager& TDragManager::Instance() {
  static TDragManager* manager = new TDragManager();
  return *manager;
}

void TDragManager::Begin(TControl* source) {
  // A drag still running is ended first, so its source gets OnEndDrag with a null target.
  if (source_) Cancel();
  TControl* c = source;
  while (c && !(c->IsWindowed() && static_cast<TWinControl*>(c)->HandleAllocated())) c = c->Parent();
  if (!c) return;
  source_ = source;
  accepted_ = false;
  window_ = static_cast<TWinControl*>(c)->Handle();
  SetCapture(window_);
  ::SetCursor(CursorHandle(crNoDrop));
}

// Only clears the drag. The control that goes away gets no OnEndDrag.
void TDragManager::Forget(TControl* c) {
  if (c == source_) {
    source_ = nullptr;
    if (GetCapture() == window_) ReleaseCapture();
  }
}

TControl* TDragManager::TargetAt(POINT screen, POINT& local) const {
  // The window under the cursor may be another program's (another of ours among them, with the same
  // property naming an object of its own).
  HWND h = WindowFromPoint(screen);
  // Yields null for windows that hold no object of this process, so dropping on them ends with no
  // target.
  TWinControl* w = TWinControl::FromOwnHandle(h);
  if (!w) return nullptr;
  POINT p = screen;
  ::ScreenToClient(h, &p);
  TControl* target = w;
  // Non-windowed controls on a form have no window of their own. They are found by hit-testing the
  // form, and the point is made relative to the control.
  if (auto* form = dynamic_cast<TForm*>(w)) {
    if (TControl* c = form->ControlAt(p.x, p.y)) {
      target = c;
      p.x -= c->Left(), p.y -= c->Top();
    }
  }
  local = p;
  return target;
}

void TDragManager::End(TControl* target, POINT local) {
  TControl* source = source_;
  // Cleared before ReleaseCapture, so the WM_CAPTURECHANGED that follows finds no drag and does
  // not cancel it a second time.
  source_ = nullptr;
  if (GetCapture() == window_) ReleaseCapture();
  window_ = nullptr;
  if (target) target->OnDragDrop(target, source, local.x, local.y);
  if (source) source->OnEndDrag(source, target, local.x, local.y);
}

void TDragManager::Cancel() {
  if (source_) End(nullptr, POINT{0, 0});
}

bool TDragManager::Dispatch(TWinControl& window, TMessage& m) {
  if (!source_ || window.Handle() != window_) return false;
  switch (m.Msg) {
    case WM_MOUSEMOVE: {
      POINT screen;
      GetCursorPos(&screen);
      POINT local;
      TControl* target = TargetAt(screen, local);
      accepted_ = false;
      if (target) target->OnDragOver(target, source_, local.x, local.y, accepted_);
      ::SetCursor(CursorHandle(accepted_ ? crDrag : crNoDrop));
      m.Result = 0;
      return true;
    }
    case WM_LBUTTONUP: {
      POINT screen;
      GetCursorPos(&screen);
      POINT local = {0, 0};
      TControl* target = TargetAt(screen, local);
      bool accept = false;
      // Asks again with a fresh flag, so the drop happens only if the target accepts at the
      // release point itself.
      if (target) target->OnDragOver(target, source_, local.x, local.y, accept);
      End(accept ? target : nullptr, local);
      m.Result = 0;
      return true;
    }
    case WM_KEYDOWN:
      if (m.WParam == VK_ESCAPE) Cancel();
      m.Result = 0;
      return true;
    case WM_SETCURSOR:
      ::SetCursor(CursorHandle(accepted_ ? crDrag : crNoDrop));
      m.Result = TRUE;
      return true;
    case WM_CAPTURECHANGED:
      // LParam is the window that gains capture. The method returns false so the form still
      // handles the message itself.
      if (reinterpret_cast<HWND>(m.LParam) != window_) Cancel();
      return false;
    case WM_LBUTTONDOWN: case WM_RBUTTONDOWN: case WM_RBUTTONUP:
      m.Result = 0;
      return true;
  }
  return false;
}

}  // namespace fw

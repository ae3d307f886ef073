/*
 * Hosts top-level windows that paint, hit-test and feed mouse input to their non-windowed child
 * controls. It also holds the application object, which owns a hidden owner window, runs the
 * message loop and routes exceptions. The file also holds the thread timers that back TTimer. Each
 * form paints through a back buffer kept between WM_PAINTs. Mouse messages go through
 * MouseMessage, which tracks the hovered and the pressed control, shows delayed hints and raises
 * clicks. The timer map and the class set are defined ahead of the static application instance, so
 * forms deleted when it is destroyed can still remove their timers.
 */
#include "framework/forms.h"

#include "framework/dragdrop.h"
#include "framework/probe.h"

#include <commctrl.h>

#include <algorithm>
#include <map>
#include <set>

namespace fw {

namespace {
// Defined before the application, so that they outlive it: the forms it deletes at exit delete
// their timers.
std::map<UINT_PTR, TTimer*> timers;
// Window class names already registered here, so each class is registered only once per process.
std::set<std::wstring> registeredClasses;
TApplication applicationInstance;
// Posted by Release. The Dispatch default branch deletes the form when it arrives, which happens
// after every handler running at the time of the call has returned.
const UINT kReleaseMessage = WM_APP + 0x3F00;
// Id of the one-shot hint-delay timer. SetHover sets it on the form's window and WM_TIMER handles
// it.
const UINT_PTR kHintTimer = 0xF1F1;

// Each form class name gets its own window class routed to TWinControl::WindowProc. CS_DBLCLKS is
// what makes the system send the WM_LBUTTONDBLCLK and WM_RBUTTONDBLCLK that MouseMessage handles.
void RegisterFormClass(const wchar_t* name) {
  if (registeredClasses.count(name)) return;
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = TWinControl::WindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = name;
  // Another module may already have registered the name, and that counts as success.
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    throw Exception(L"Cannot register window class");
  registeredClasses.insert(name);
}

// Records the windows ShowModal disabled, so that exactly those are enabled again afterwards. keep
// is the modal form itself.
struct DisableData {
  HWND keep;
  std::vector<HWND> disabled;
};

BOOL CALLBACK DisableWindow(HWND h, LPARAM lp) {
  auto* d = reinterpret_cast<DisableData*>(lp);
  // Hidden windows and windows already disabled are left alone. Re-enabling after the modal loop
  // therefore never enables a window that was disabled before it.
  if (h != d->keep && IsWindowVisible(h) && IsWindowEnabled(h)) {
    d->disabled.push_back(h);
    EnableWindow(h, FALSE);
  }
  return TRUE;
}
}  // namespace

TApplication* const Application = &applicationInstance;

void HandleWindowException(const Exception* e) { Application->HandleException(e); }

// ---- TForm ----

TForm::TForm(TComponent* owner) : TWinControl(owner) {
  // Forms start hidden. Until CreateHandle measures the frame, the outer size simply equals the
  // client size.
  visible_ = false;
  color_ = GetSysColor(COLOR_BTNFACE);
  width_ = clientW_, height_ = clientH_;
}

TForm::~TForm() {
  // Raised first, while the form and its children are still intact.
  OnDestroy(this);
  HideHint();
  // Iterates a copy, so children leaving controls_ during detachment cannot disturb the loop.
  for (TControl* c : std::vector<TControl*>(controls_)) c->SetParent(nullptr);
  // Deleting the main form ends the application.
  if (Application->MainForm() == this) Application->Terminate();
  if (buffer_) DeleteObject(buffer_);
  DestroyHandle();
}

DWORD TForm::WindowStyle() const {
  // WS_CLIPCHILDREN keeps the form's own painting off its windowed children.
  DWORD style = WS_CLIPCHILDREN;
  switch (borderStyle_) {
    case bsNone: style |= WS_POPUP; break;
    case bsSingle: style |= WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_BORDER; break;
    case bsSizeable: style |= WS_OVERLAPPEDWINDOW; break;
    case bsDialog: style |= WS_CAPTION | WS_SYSMENU | WS_DLGFRAME; break;
  }
  return style;
}

DWORD TForm::WindowExStyle() const {
  DWORD ex = formStyle_ == fsStayOnTop ? WS_EX_TOPMOST : 0;
  if (borderStyle_ == bsDialog) ex |= WS_EX_DLGMODALFRAME;
  // Only the main form, or any form created before a main form exists, asks for a taskbar button.
  if (Application->MainForm() == this || !Application->MainForm()) ex |= WS_EX_APPWINDOW;
  return ex;
}

void TForm::CreateHandle() {
  RegisterFormClass(ClassName());
  // The stored client size is converted to the outer size for the current style. For example, a
  // frame adding 16 by 39 turns a 784 by 561 client into an 800 by 600 window.
  RECT r = {0, 0, clientW_, clientH_};
  AdjustWindowRectEx(&r, WindowStyle(), FALSE, WindowExStyle());
  width_ = r.right - r.left, height_ = r.bottom - r.top;
  // The form pointer is passed as the creation parameter. The application window is given as the
  // owner.
  HWND h = CreateWindowExW(WindowExStyle(), ClassName(), caption_.c_str(), WindowStyle(), left_, top_, width_,
                           height_, Application->Handle(), nullptr, GetModuleHandleW(nullptr), this);
  if (!h) throw Exception(L"Error creating window");
  handle_ = h;
  if (Application->Icon()) {
    SendMessageW(h, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(Application->Icon()));
  }
  // Windowed children whose handles were made before this form's handle are moved under the new
  // window.
  for (TControl* c : controls_)
    if (c->IsWindowed() && static_cast<TWinControl*>(c)->HandleAllocated())
      ::SetParent(static_cast<TWinControl*>(c)->Handle(), h);
}

// Before a handle exists, the stored client size is the answer. After that, the window is
// measured.
int TForm::ClientWidth() const { return handle_ ? TWinControl::ClientWidth() : clientW_; }
int TForm::ClientHeight() const { return handle_ ? TWinControl::ClientHeight() : clientH_; }

void TForm::SetClientSize(int w, int h) {
  clientW_ = w, clientH_ = h;
  RECT r = {0, 0, w, h};
  // With a handle, the actual window styles are used, since they may differ from what WindowStyle
  // would compute.
  DWORD style = handle_ ? static_cast<DWORD>(GetWindowLongW(handle_, GWL_STYLE)) : WindowStyle();
  DWORD ex = handle_ ? static_cast<DWORD>(GetWindowLongW(handle_, GWL_EXSTYLE)) : WindowExStyle();
  AdjustWindowRectEx(&r, style, FALSE, ex);
  if (handle_) {
    // The WM_SIZE this causes brings width_ and height_ back in through SyncBoundsFromWindow.
    SetWindowPos(handle_, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    width_ = r.right - r.left, height_ = r.bottom - r.top;
    ResizeChildren();
  }
}

// inSize_ keeps bounds read back from the window from being pushed to it again.
void TForm::BoundsChanged() {
  if (handle_ && !inSize_) {
    SetWindowPos(handle_, nullptr, left_, top_, width_, height_, SWP_NOZORDER | SWP_NOACTIVATE);
  } else if (!handle_) {
    RECT r = {0, 0, 0, 0};
    AdjustWindowRectEx(&r, WindowStyle(), FALSE, WindowExStyle());
    // Adjusting an empty rect yields the frame thickness. For example, with a frame 16 wide and 39
    // high, an 800 by 600 form gets a 784 by 561 client.
    clientW_ = width_ - (r.right - r.left), clientH_ = height_ - (r.bottom - r.top);
    ResizeChildren();
  }
}

void TForm::SyncBoundsFromWindow() {
  RECT r;
  // A minimized window's rect is skipped, so the normal bounds are kept.
  if (!handle_ || IsIconic(handle_) || !GetWindowRect(handle_, &r)) return;
  inSize_ = true;
  left_ = r.left, top_ = r.top, width_ = r.right - r.left, height_ = r.bottom - r.top;
  inSize_ = false;
}

void TForm::FontChanged() {
  for (TControl* c : controls_) c->ParentFontChanged();
  if (handle_) InvalidateRect(handle_, nullptr, FALSE);
}

void TForm::SetBorderStyle(TFormBorderStyle s) {
  borderStyle_ = s;
  if (handle_) {
    int cw = ClientWidth(), ch = ClientHeight();
    // Only WS_VISIBLE survives from the old style. SWP_FRAMECHANGED makes the system recompute the
    // frame.
    SetWindowLongW(handle_, GWL_STYLE, (GetWindowLongW(handle_, GWL_STYLE) & WS_VISIBLE) | WindowStyle());
    SetWindowPos(handle_, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
    // The frame thickness may have changed, so the old client size is applied again.
    SetClientSize(cw, ch);
  }
}

void TForm::SetFormStyle(TFormStyle s) {
  formStyle_ = s;
  if (handle_)
    SetWindowPos(handle_, s == fsStayOnTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

TWindowState TForm::WindowState() const {
  // Without a window, the state that will be used at first show is returned.
  if (!handle_) return pendingState_;
  if (IsIconic(handle_)) return wsMinimized;
  if (IsZoomed(handle_)) return wsMaximized;
  return wsNormal;
}

void TForm::SetWindowState(TWindowState s) {
  // Remembered even when it cannot be applied yet. SetVisible applies it when showing.
  pendingState_ = s;
  if (!handle_ || !visible_) return;
  ShowWindow(handle_, s == wsMinimized ? SW_MINIMIZE : s == wsMaximized ? SW_MAXIMIZE : SW_RESTORE);
}

void TForm::ApplyPosition() {
  // Runs only once per form, at its first show.
  if (positioned_) return;
  positioned_ = true;
  RECT area = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  // The form is centred on the main form only if that form is another form with a window.
  // Otherwise it is centred on the screen, unless the position is poDesigned. For example, an 800
  // by 600 form on a 1920 by 1080 screen goes to (560, 240).
  if (Position == poMainFormCenter && Application->MainForm() && Application->MainForm() != this &&
      Application->MainForm()->HandleAllocated())
    GetWindowRect(Application->MainForm()->Handle(), &area);
  else if (Position == poDesigned)
    return;
  SetBounds(area.left + (area.right - area.left - width_) / 2, area.top + (area.bottom - area.top - height_) / 2,
            width_, height_);
}

void TForm::SetVisible(bool v) {
  // A window is always created first, so hiding a form that was never shown still works.
  HandleNeeded();
  if (v) ApplyPosition();
  bool changed = v != visible_;
  visible_ = v;
  if (v) {
    int cmd = pendingState_ == wsMaximized ? SW_SHOWMAXIMIZED : pendingState_ == wsMinimized ? SW_SHOWMINIMIZED : SW_SHOW;
    ShowWindow(handle_, cmd);
    // OnShow and OnHide fire only when visibility actually changes.
    if (changed) OnShow(this);
  } else {
    HideHint();
    ShowWindow(handle_, SW_HIDE);
    if (changed) OnHide(this);
  }
}

void TForm::BringToFront() {
  if (handle_) SetWindowPos(handle_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void TForm::SetRegion(HRGN region) { SetWindowRgn(Handle(), region, TRUE); }

bool TForm::CloseQuery() {
  bool canClose = true;
  OnCloseQuery(this, canClose);
  return canClose;
}

void TForm::Close() {
  // Inside ShowModal, closing only sets the result. The modal loop then runs CloseQuery and
  // OnClose itself.
  if (modalLevel_ > 0) {
    modalResult_ = mrCancel;
    return;
  }
  if (!CloseQuery()) return;
  // By default the main form is freed and any other form is hidden. OnClose may change this.
  TCloseAction action = Application->MainForm() == this ? caFree : caHide;
  OnClose(this, action);
  if (action == caNone) return;
  if (action == caMinimize) {
    SetWindowState(wsMinimized);
  } else if (Application->MainForm() == this && action == caFree) {
    SetVisible(false);
    Application->Terminate();
  } else {
    SetVisible(false);
    if (action == caFree) Release();
  }
}

bool TForm::CloseModal() {
  if (!CloseQuery()) return false;
  TCloseAction action = caHide;
  OnClose(this, action);
  // Any action but caNone allows the close. ShowModal then hides the form whatever the action was.
  return action != caNone;
}

void TForm::Release() {
  // Deletion is deferred to a posted message. A form without a window is not deleted by this call.
  if (handle_) PostMessageW(handle_, kReleaseMessage, 0, 0);
}

int TForm::ShowModal() {
  HandleNeeded();
  // The mouse is taken back from whatever window holds it, since that window may be about to be
  // disabled.
  if (GetCapture()) ReleaseCapture();
  DisableData data{handle_, {}};
  // Every visible, enabled window of this thread except the form is disabled.
  EnumThreadWindows(GetCurrentThreadId(), DisableWindow, reinterpret_cast<LPARAM>(&data));
  EnableWindow(handle_, TRUE);
  ++modalLevel_;
  modalResult_ = mrNone;
  SetVisible(true);
  SetForegroundWindow(handle_);
  SetActiveWindow(handle_);
  // Processes one message per pass until a result is set and the close is allowed.
  for (;;) {
    Application->HandleMessage();
    // Termination forces mrCancel and skips CloseModal, so the loop always ends.
    if (Application->Terminated()) modalResult_ = mrCancel;
    if (modalResult_ != mrNone) {
      if (Application->Terminated() || CloseModal()) break;
      // A refused close clears the result, and the form stays open.
      modalResult_ = mrNone;
    }
  }
  int result = modalResult_;
  --modalLevel_;
  for (HWND h : data.disabled)
    if (IsWindow(h)) EnableWindow(h, TRUE);
  SetVisible(false);
  return result;
}

TControl* TForm::ControlAt(int x, int y) const {
  // Searched from the last child back, matching PaintControls, which draws later children on top.
  // Windowed children are skipped because they get their own messages. HitTest receives
  // control-relative coordinates.
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    TControl* c = *it;
    if (c->IsWindowed() || !c->Visible() || !c->Enabled()) continue;
    if (x >= c->Left() && y >= c->Top() && x < c->Left() + c->Width() && y < c->Top() + c->Height() &&
        c->HitTest(x - c->Left(), y - c->Top()))
      return c;
  }
  return nullptr;
}

void TForm::InvalidateArea(const RECT& r) {
  if (handle_) InvalidateRect(handle_, &r, FALSE);
}

void TForm::ControlRemoved(TControl* c) {
  // Pointers to a control being removed are dropped, so hover_ and capture_ never point at it.
  if (hover_ == c) {
    hover_ = nullptr;
    HideHint();
  }
  if (capture_ == c) capture_ = nullptr;
}

// Fills the area with the form colour, then paints each visible non-windowed child that intersects
// it, in list order. Each child is clipped to its part of the area, and the viewport is moved so
// it draws from its own (0, 0). SaveDC and RestoreDC undo both changes per child. A copy of the
// list is iterated in case painting changes it.
void TForm::PaintControls(HDC dc, const RECT& area) {
  HBRUSH back = CreateSolidBrush(color_);
  FillRect(dc, &area, back);
  DeleteObject(back);
  TCanvas canvas;
  for (TControl* c : std::vector<TControl*>(controls_)) {
    if (c->IsWindowed() || !c->Visible()) continue;
    RECT b = c->BoundsRect(), clip;
    if (!IntersectRect(&clip, &b, &area)) continue;
    int saved = SaveDC(dc);
    IntersectClipRect(dc, clip.left, clip.top, clip.right, clip.bottom);
    SetViewportOrgEx(dc, c->Left(), c->Top(), nullptr);
    canvas.SetHandle(dc);
    c->Paint(canvas);
    canvas.SetHandle(nullptr);
    RestoreDC(dc, saved);
  }
}

// The hint is hidden on every change. hover_ is checked again after MouseLeave and MouseEnter
// because those handlers may change it. The hint appears only after 500 ms and only for a control
// with ShowHint set and a non-empty Hint.
void TForm::SetHover(TControl* c) {
  if (c == hover_) return;
  TControl* old = hover_;
  hover_ = c;
  HideHint();
  if (old) old->MouseLeave();
  if (hover_ == c && c) {
    c->MouseEnter();
    if (hover_ == c && c->ShowHint && !c->Hint.empty()) SetTimer(handle_, kHintTimer, 500, nullptr);
  }
}

void TForm::ShowHintFor(TControl* c) {
  // The tooltip is made once per form, as a single tracking tool placed at absolute screen
  // positions.
  if (!hint_) {
    INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
    hint_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, 0, 0, 0,
                            0, handle_, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!hint_) return;
    TOOLINFOW ti = {};
    ti.cbSize = TTTOOLINFOW_V1_SIZE;
    ti.uFlags = TTF_TRACK | TTF_ABSOLUTE;
    ti.hwnd = handle_;
    // Placeholder text. The real text is set on each show.
    ti.lpszText = const_cast<wchar_t*>(L"");
    SendMessageW(hint_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    SendMessageW(hint_, TTM_SETMAXTIPWIDTH, 0, 600);
    // The status-bar font of the system, as hints elsewhere use.
    NONCLIENTMETRICSW ncm = {};
    ncm.cbSize = sizeof(ncm);
    // A function-level static, so the font is created once and shared by every form's tooltip.
    static HFONT hintFont = SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(ncm), &ncm, 0)
                                ? CreateFontIndirectW(&ncm.lfStatusFont) : nullptr;
    if (hintFont) SendMessageW(hint_, WM_SETFONT, reinterpret_cast<WPARAM>(hintFont), FALSE);
  }
  TOOLINFOW ti = {};
  ti.cbSize = TTTOOLINFOW_V1_SIZE;
  ti.hwnd = handle_;
  ti.lpszText = const_cast<wchar_t*>(c->Hint.c_str());
  SendMessageW(hint_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
  POINT p;
  GetCursorPos(&p);
  // The tip is placed 4 pixels right of and 20 pixels below the cursor.
  SendMessageW(hint_, TTM_TRACKPOSITION, 0, MAKELPARAM(p.x + 4, p.y + 20));
  SendMessageW(hint_, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&ti));
}

void TForm::HideHint() {
  if (handle_) KillTimer(handle_, kHintTimer);
  if (hint_) {
    TOOLINFOW ti = {};
    ti.cbSize = TTTOOLINFOW_V1_SIZE;
    ti.hwnd = handle_;
    SendMessageW(hint_, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&ti));
  }
}

void TForm::MouseMessage(TMessage& m) {
  // Coordinates are read as signed values, because a captured mouse can report points left of or
  // above the client area.
  int x = static_cast<short>(LOWORD(m.LParam)), y = static_cast<short>(HIWORD(m.LParam));
  TShiftState shift = static_cast<TShiftState>(m.WParam);
  TControl* under = ControlAt(x, y);
  // Tells whether a control is still on the form after a handler ran, since handlers may remove
  // it.
  auto alive = [this](TControl* c) { return std::find(controls_.begin(), controls_.end(), c) != controls_.end(); };
  switch (m.Msg) {
    case WM_MOUSEMOVE:
      if (!tracking_) {
        // Asks for WM_MOUSELEAVE. Because a leave ends tracking, it is armed again on the next
        // move.
        TRACKMOUSEEVENT t = {sizeof(t), TME_LEAVE, handle_, 0};
        tracking_ = TrackMouseEvent(&t) != FALSE;
      }
      SetHover(under);
      // The pressed control keeps getting moves, even outside its bounds.
      if (capture_)
        capture_->MouseMove(shift, x - capture_->Left(), y - capture_->Top());
      else if (under)
        under->MouseMove(shift, x - under->Left(), y - under->Top());
      break;
    case WM_LBUTTONDOWN: case WM_RBUTTONDOWN: case WM_MBUTTONDOWN:
    case WM_LBUTTONDBLCLK: case WM_RBUTTONDBLCLK: {
      TMouseButton b = (m.Msg == WM_RBUTTONDOWN || m.Msg == WM_RBUTTONDBLCLK) ? mbRight
                       : m.Msg == WM_MBUTTONDOWN ? mbMiddle : mbLeft;
      // A press on empty form area neither captures nor notifies any control.
      if (!under) break;
      capture_ = under;
      SetCapture(handle_);
      // Remembered so that the button-up ending a double click raises no Click.
      dblClick_ = m.Msg == WM_LBUTTONDBLCLK;
      under->MouseDown(b, shift, x - under->Left(), y - under->Top());
      if (dblClick_ && alive(under)) under->DblClick();
      break;
    }
    case WM_LBUTTONUP: case WM_RBUTTONUP: case WM_MBUTTONUP: {
      TMouseButton b = m.Msg == WM_RBUTTONUP ? mbRight : m.Msg == WM_MBUTTONUP ? mbMiddle : mbLeft;
      TControl* c = capture_;
      // Cleared before MouseUp, so a handler never sees a stale capture.
      capture_ = nullptr;
      if (GetCapture() == handle_) ReleaseCapture();
      if (!c) break;
      c->MouseUp(b, shift, x - c->Left(), y - c->Top());
      // A Click needs a left release inside the pressed control's bounds, not ending a double
      // click, on a control that is still present and enabled.
      bool inside = alive(c) && x >= c->Left() && y >= c->Top() && x < c->Left() + c->Width() &&
                    y < c->Top() + c->Height();
      if (b == mbLeft && inside && !dblClick_ && c->Enabled()) c->Click();
      dblClick_ = false;
      break;
    }
  }
}

void TForm::Dispatch(TMessage& m) {
  // Child reflection goes first, then the drag manager, and the form sees only what both leave.
  if (ReflectToChild(m)) return;
  if (TDragManager::Instance().Dispatch(*this, m)) return;
  switch (m.Msg) {
    case WM_ERASEBKGND:
      // The background is painted in WM_PAINT through the buffer. Skipping erasure keeps the
      // window from flashing the class background.
      m.Result = 1;
      return;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(handle_, &ps);
      RECT client;
      GetClientRect(handle_, &client);
      // The buffer only grows. After 800 by 600, a 640 by 480 client reuses it, while 1024 by 768
      // replaces it. The minimum of 1 avoids a zero-sized bitmap for an empty client.
      if (!buffer_ || bufferW_ < client.right || bufferH_ < client.bottom) {
        if (buffer_) DeleteObject(buffer_);
        bufferW_ = std::max<int>(client.right, 1), bufferH_ = std::max<int>(client.bottom, 1);
        buffer_ = CreateCompatibleBitmap(dc, bufferW_, bufferH_);
      }
      HDC mem = CreateCompatibleDC(dc);
      HGDIOBJ old = SelectObject(mem, buffer_);
      // Only the update rectangle is painted into the buffer, at the same coordinates, and then
      // copied to the screen.
      PaintControls(mem, ps.rcPaint);
      BitBlt(dc, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left,
             ps.rcPaint.bottom - ps.rcPaint.top, mem, ps.rcPaint.left, ps.rcPaint.top, SRCCOPY);
      SelectObject(mem, old);
      DeleteDC(mem);
      EndPaint(handle_, &ps);
      return;
    }
    case WM_PRINTCLIENT: {
      RECT client;
      GetClientRect(handle_, &client);
      // Paints the whole client straight into the supplied DC, without the buffer.
      PaintControls(reinterpret_cast<HDC>(m.WParam), client);
      return;
    }
    case WM_MOUSEMOVE: case WM_LBUTTONDOWN: case WM_RBUTTONDOWN: case WM_MBUTTONDOWN: case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK: case WM_LBUTTONUP: case WM_RBUTTONUP: case WM_MBUTTONUP:
      MouseMessage(m);
      DefaultHandler(m);
      return;
    case WM_MOUSELEAVE:
      // Tracking must be armed again. While a control holds the mouse, its hover state is kept.
      tracking_ = false;
      if (!capture_) SetHover(nullptr);
      return;
    case WM_CAPTURECHANGED:
      // Another window took the mouse, so the pressed control gets no MouseUp.
      if (reinterpret_cast<HWND>(m.LParam) != handle_) capture_ = nullptr;
      return;
    case WM_SETCURSOR:
      if (reinterpret_cast<HWND>(m.WParam) == handle_ && LOWORD(m.LParam) == HTCLIENT) {
        POINT p;
        GetCursorPos(&p);
        ::ScreenToClient(handle_, &p);
        // The pressed control decides the cursor if there is one, otherwise the control under the
        // cursor. crDefault falls back to the form's cursor.
        TControl* c = capture_ ? capture_ : ControlAt(p.x, p.y);
        TCursor cursor = c && c->Cursor() != crDefault ? c->Cursor() : cursor_;
        ::SetCursor(CursorHandle(cursor));
        m.Result = TRUE;
        return;
      }
      break;
    case WM_TIMER:
      if (m.WParam == kHintTimer) {
        // The hint timer fires only once.
        KillTimer(handle_, kHintTimer);
        if (hover_) ShowHintFor(hover_);
        return;
      }
      break;
    case WM_ACTIVATE:
      DefaultHandler(m);
      if (LOWORD(m.WParam) != WA_INACTIVE)
        OnActivate(this);
      else
        OnDeactivate(this);
      return;
    case WM_SIZE:
      DefaultHandler(m);
      // A minimized form keeps its bounds and layout.
      if (m.WParam != SIZE_MINIMIZED) {
        SyncBoundsFromWindow();
        ResizeChildren();
        InvalidateRect(handle_, nullptr, FALSE);
        OnResize(this);
      }
      return;
    case WM_MOVE:
      DefaultHandler(m);
      SyncBoundsFromWindow();
      return;
    case WM_GETMINMAXINFO: {
      DefaultHandler(m);
      auto* mm = reinterpret_cast<MINMAXINFO*>(m.LParam);
      // A zero constraint leaves the system's limit in place.
      if (Constraints.MinWidth > 0) mm->ptMinTrackSize.x = Constraints.MinWidth;
      if (Constraints.MinHeight > 0) mm->ptMinTrackSize.y = Constraints.MinHeight;
      if (Constraints.MaxWidth > 0) mm->ptMaxTrackSize.x = Constraints.MaxWidth;
      if (Constraints.MaxHeight > 0) mm->ptMaxTrackSize.y = Constraints.MaxHeight;
      return;
    }
    case WM_CLOSE:
      // Closing goes through Close instead of the default handling, so CloseQuery and OnClose
      // apply.
      Close();
      m.Result = 0;
      return;
    case WM_QUERYENDSESSION:
      // The session may end only if the form agrees to close.
      m.Result = CloseQuery() ? TRUE : FALSE;
      return;
    case WM_COPYDATA:
      if (HandleProbeRequest(*this, m)) return;
      break;
    default:
      if (m.Msg == kReleaseMessage) {
        // Nothing on the form may be touched after this.
        delete this;
        return;
      }
      break;
  }
  DefaultHandler(m);
}

// ---- TApplication ----

TApplication::~TApplication() {
  // The icons belong to the application and are destroyed with it.
  if (handle_) DestroyWindow(handle_);
  if (icon_) DestroyIcon(icon_);
  if (smallIcon_) DestroyIcon(smallIcon_);
}

void TApplication::Initialize() {
  // Calling it again does nothing. The thread id is recorded for ProcessMessages.
  if (handle_) return;
  threadId_ = GetCurrentThreadId();
  INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_WIN95_CLASSES};
  InitCommonControlsEx(&icc);
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"TApplication";
  RegisterClassExW(&wc);
  // A zero-sized window. CreateHandle makes it the owner of every form.
  handle_ = CreateWindowExW(0, L"TApplication", title_.c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0,
                            0, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

void TApplication::SetTitle(const std::wstring& title) {
  title_ = title;
  if (handle_) SetWindowTextW(handle_, title_.c_str());
}

// Handles messages aimed at the application window. Restore and minimize are turned into actions
// on the main form. Closing, session end and WM_COPYDATA are passed on to the main form.
// Exceptions are handed to HandleException instead of crossing back into the system.
LRESULT CALLBACK TApplication::WindowProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  TApplication* app = Application;
  try {
    switch (msg) {
      case WM_SYSCOMMAND:
        // The system uses the low four bits of the command value itself, so they are masked off
        // before comparing.
        if ((wp & 0xFFF0) == SC_RESTORE) {
          app->Restore();
          return 0;
        }
        if ((wp & 0xFFF0) == SC_MINIMIZE) {
          app->Minimize();
          return 0;
        }
        break;
      case WM_QUERYENDSESSION:
        return app->mainForm_ ? app->mainForm_->CloseQuery() : TRUE;
      case WM_COPYDATA:
        if (app->mainForm_ && app->mainForm_->HandleAllocated())
          return SendMessageW(app->mainForm_->Handle(), msg, wp, lp);
        break;
      case WM_CLOSE:
        if (app->mainForm_) app->mainForm_->Close();
        return 0;
    }
  } catch (const Exception& e) {
    app->HandleException(&e);
  } catch (...) {
    app->HandleException(nullptr);
  }
  return DefWindowProcW(h, msg, wp, lp);
}

void TApplication::Minimize() {
  if (mainForm_ && mainForm_->HandleAllocated()) ShowWindow(mainForm_->Handle(), SW_MINIMIZE);
}

void TApplication::Restore() {
  if (!mainForm_ || !mainForm_->HandleAllocated()) return;
  HWND h = mainForm_->Handle();
  if (IsIconic(h)) ShowWindow(h, SW_RESTORE);
  if (mainForm_->Visible() && !IsWindowVisible(h)) ShowWindow(h, SW_SHOW);
  SetForegroundWindow(h);
}

bool TApplication::ProcessMessage() {
  MSG msg;
  // Returns false only when the queue is empty.
  if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
  if (msg.message == WM_QUIT) {
    // WM_QUIT is consumed here and only marks termination.
    terminated_ = true;
    return true;
  }
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
  return true;
}

void TApplication::HandleMessage() {
  // Sleeps only when no message was waiting, so one call handles at most one message.
  if (!ProcessMessage()) WaitMessage();
}

void TApplication::ProcessMessages() {
  // Calls from any thread but the one that initialized the application are ignored.
  if (threadId_ && GetCurrentThreadId() != threadId_) return;
  while (ProcessMessage()) {
  }
}

void TApplication::Run() {
  if (!threadId_) threadId_ = GetCurrentThreadId();
  // The main form is not shown if Terminate already ran.
  if (mainForm_ && ShowMainForm && !terminated_) mainForm_->Show();
  while (!terminated_) HandleMessage();
}

void TApplication::Terminate() {
  // The quit message is posted only once, however often this is called.
  if (!terminated_) PostQuitMessage(0);
  terminated_ = true;
}

void TApplication::ShowException(const Exception& e) {
  std::wstring text = e.Message();
  // Adds a final full stop, so "File not found" is shown as "File not found.".
  if (!text.empty() && text.back() != L'.') text += L'.';
  MessageBoxW(handle_, text.c_str(), title_.c_str(), MB_OK | MB_ICONSTOP);
}

void TApplication::HandleException(const Exception* e) {
  // A null exception, from an unknown throw, is reported as a default-constructed Exception.
  Exception none;
  const Exception& shown = e ? *e : none;
  if (OnException)
    OnException(this, shown);
  else
    ShowException(shown);
}

// An .ico file: a directory of images; the system takes each image's bytes as they are.
bool TApplication::SetIconFromIco(const void* data, size_t size) {
  auto* p = static_cast<const uint8_t*>(data);
  // Checks the .ico header: two zero bytes, type 1 for an icon, then the entry count.
  if (!p || size < 6 || p[0] || p[1] || p[2] != 1 || p[3]) return false;
  unsigned count = p[4] | p[5] << 8;
  // The 16-byte directory entries must all fit. For example, 3 entries need 54 bytes.
  if (size < 6 + 16ull * count) return false;
  auto pick = [&](int want) -> HICON {
    int best = -1, bestScore = 1 << 30;
    for (unsigned i = 0; i < count; ++i) {
      const uint8_t* e = p + 6 + 16 * i;
      int w = e[0] ? e[0] : 256;
      uint32_t bytes = e[8] | e[9] << 8 | e[10] << 16 | uint32_t(e[11]) << 24;
      uint32_t offset = e[12] | e[13] << 8 | e[14] << 16 | uint32_t(e[15]) << 24;
      // Entries whose image would lie outside the data are skipped. The check is written so it
      // cannot overflow.
      if (offset > size || bytes > size - offset) continue;
      // Closeness in width outweighs colour depth. For a 32-pixel want, a 32-pixel 32-bit image
      // scores -32 and a 48-pixel one scores 992, so the closest size wins and depth breaks ties.
      int score = std::abs(w - want) * 64 - (e[6] | e[7] << 8);
      if (score < bestScore) best = static_cast<int>(i), bestScore = score;
    }
    if (best < 0) return nullptr;
    const uint8_t* e = p + 6 + 16 * best;
    uint32_t bytes = e[8] | e[9] << 8 | e[10] << 16 | uint32_t(e[11]) << 24;
    uint32_t offset = e[12] | e[13] << 8 | e[14] << 16 | uint32_t(e[15]) << 24;
    return CreateIconFromResourceEx(const_cast<uint8_t*>(p + offset), bytes, TRUE, 0x00030000, want, want, 0);
  };
  HICON big = pick(32), small = pick(16);
  // The small icon may be missing. The big one then stands in for it.
  if (!big) return false;
  // The old icons are destroyed only once new ones exist.
  if (icon_) DestroyIcon(icon_);
  if (smallIcon_) DestroyIcon(smallIcon_);
  icon_ = big, smallIcon_ = small;
  if (handle_) {
    SendMessageW(handle_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    SendMessageW(handle_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_ ? smallIcon_ : icon_));
  }
  if (mainForm_ && mainForm_->HandleAllocated())
    SendMessageW(mainForm_->Handle(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
  return true;
}

// ---- TTimer ----

TTimer::~TTimer() {
  // Stopping removes the map entry, so Fire never reaches a deleted timer.
  enabled_ = false;
  Update();
}

void TTimer::SetEnabled(bool v) {
  if (v == enabled_) return;
  enabled_ = v;
  Update();
}

void TTimer::SetInterval(unsigned ms) {
  if (ms == interval_) return;
  interval_ = ms;
  if (running_) {
    // A running timer is stopped and started again, so the new interval takes effect.
    enabled_ = false, Update(), enabled_ = true;
  }
  Update();
}

void TTimer::Update() {
  // An interval of zero keeps the timer stopped even when enabled.
  bool want = enabled_ && interval_ > 0;
  if (want == running_) return;
  if (want) {
    // A thread timer with no window, delivered to Fire. The map links its id back to this object.
    id_ = SetTimer(nullptr, 0, interval_, Fire);
    // If SetTimer fails, the timer stays stopped.
    running_ = id_ != 0;
    if (running_) timers[id_] = this;
  } else {
    KillTimer(nullptr, id_);
    timers.erase(id_);
    running_ = false;
    id_ = 0;
  }
}

void CALLBACK TTimer::Fire(HWND, UINT, UINT_PTR id, DWORD) {
  auto it = timers.find(id);
  // Ids not in the map, such as a timer killed while its message was pending, are ignored.
  if (it == timers.end()) return;
  TTimer* t = it->second;
  // Exceptions stop here instead of going back into the system's timer dispatch.
  try {
    t->OnTimer(t);
  } catch (const Exception& e) {
    Application->HandleException(&e);
  } catch (...) {
    Application->HandleException(nullptr);
  }
}

}  // namespace fw

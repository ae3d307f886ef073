// Controls: the base of every control, and windowed controls that host the windowless ones.
#pragma once

#include "framework/graphics.h"

namespace fw {

enum TAnchorKind : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = unsigned;
enum TAlign { alNone, alClient };
enum TAlignment { taLeftJustify, taRightJustify, taCenter };
enum TTextLayout { tlTop, tlCenter, tlBottom };
enum TBiDiMode { bdLeftToRight, bdRightToLeft };

struct TMessage {
  UINT Msg;
  WPARAM WParam;
  LPARAM LParam;
  LRESULT Result;
};

class TWinControl;

class TControl : public TComponent {
 public:
  explicit TControl(TComponent* owner);
  ~TControl() override;
  const wchar_t* ClassName() const override { return L"TControl"; }

  TWinControl* Parent() const { return parent_; }
  virtual void SetParent(TWinControl* parent);
  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetLeft(int v) { SetBounds(v, top_, width_, height_); }
  void SetTop(int v) { SetBounds(left_, v, width_, height_); }
  void SetWidth(int v) { SetBounds(left_, top_, v, height_); }
  void SetHeight(int v) { SetBounds(left_, top_, width_, v); }
  virtual void SetBounds(int left, int top, int width, int height);
  RECT BoundsRect() const { return RECT{left_, top_, left_ + width_, top_ + height_}; }
  POINT ClientToScreen(POINT p) const;
  POINT ScreenToClient(POINT p) const;

  bool Visible() const { return visible_; }
  virtual void SetVisible(bool v);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  bool Showing() const;  // visible, and so is every parent
  bool Enabled() const { return enabled_; }
  virtual void SetEnabled(bool v);
  TCursor Cursor() const { return cursor_; }
  virtual void SetCursor(TCursor c) { cursor_ = c; }
  TAnchors Anchors() const { return anchors_; }
  void SetAnchors(TAnchors a);
  TAlign Align() const { return align_; }
  void SetAlign(TAlign a);
  TColor Color() const { return color_; }
  void SetColor(TColor c);
  bool ParentFont() const { return parentFont_; }
  void SetParentFont(bool v);
  const std::wstring& Caption() const { return caption_; }
  virtual void SetCaption(const std::wstring& text);
  TBiDiMode BiDiMode() const { return bidi_; }
  void SetBiDiMode(TBiDiMode m) { bidi_ = m; }

  std::wstring Hint;
  bool ShowHint = false;
  TFont Font;

  TNotifyEvent OnClick, OnDblClick, OnMouseEnter, OnMouseLeave;
  // Dragging: over (source, x, y, accept), dropped (source, x, y), ended (target or null, x, y).
  TEvent<TObject*, TObject*, int, int, bool&> OnDragOver;
  TEvent<TObject*, TObject*, int, int> OnDragDrop;
  TEvent<TObject*, TObject*, int, int> OnEndDrag;
  TNotifyEvent OnStartDrag;
  TMouseEvent OnMouseDown, OnMouseUp;
  TMouseMoveEvent OnMouseMove;

  void BringToFront();
  void SendToBack();
  void Invalidate();

  virtual bool IsWindowed() const { return false; }
  // Windowless controls draw themselves with the canvas origin at their top-left corner.
  virtual void Paint(TCanvas&) {}
  virtual bool HitTest(int, int) const { return true; }

  // What the automation hook reports.
  virtual std::wstring ProbeText() const { return caption_.empty() ? Hint : caption_; }
  virtual int ProbePicture() const { return -1; }
  virtual int ProbeCheck() const { return -1; }

  // Mouse input, in the control's own coordinates; called by the hosting form.
  virtual void MouseDown(TMouseButton b, TShiftState s, int x, int y) { OnMouseDown(this, b, s, x, y); }
  virtual void MouseMove(TShiftState s, int x, int y) { OnMouseMove(this, s, x, y); }
  virtual void MouseUp(TMouseButton b, TShiftState s, int x, int y) { OnMouseUp(this, b, s, x, y); }
  virtual void Click() { OnClick(this); }
  virtual void DblClick() { OnDblClick(this); }
  virtual void MouseEnter() { OnMouseEnter(this); }
  virtual void MouseLeave() { OnMouseLeave(this); }

  // The parent's client area changed size: follow the anchors and the alignment.
  void ParentResized(int clientWidth, int clientHeight);
  void ParentFontChanged();

 protected:
  virtual void BoundsChanged() {}
  virtual void VisibleChanged() {}
  virtual void EnabledChanged() {}
  virtual void FontChanged() { Invalidate(); }
  virtual void CaptionChanged() { Invalidate(); }
  void UpdateAnchorRules();

  TWinControl* parent_ = nullptr;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  bool visible_ = true, enabled_ = true, parentFont_ = true;
  TCursor cursor_ = crDefault;
  TAnchors anchors_ = akLeft | akTop;
  TAlign align_ = alNone;
  TColor color_ = 0xF0F0F0;
  std::wstring caption_;
  TBiDiMode bidi_ = bdLeftToRight;

 private:
  static void FontChangedThunk(void* self, TObject*);
  int anchorRight_ = 0, anchorBottom_ = 0;
  bool anchoring_ = false, copyingFont_ = false;
};

class TWinControl : public TControl {
 public:
  explicit TWinControl(TComponent* owner) : TControl(owner) {}
  ~TWinControl() override;
  const wchar_t* ClassName() const override { return L"TWinControl"; }

  HWND Handle();
  bool HandleAllocated() const { return handle_ != nullptr; }
  void HandleNeeded() { Handle(); }
  bool IsWindowed() const override { return true; }
  virtual int ClientWidth() const;
  virtual int ClientHeight() const;
  const std::vector<TControl*>& Controls() const { return controls_; }
  bool Focused() const;
  void SetFocus();

  // Children keep this list in z-order (last on top); windowless ones are drawn in that order.
  void InsertControl(TControl* c);
  void RemoveControl(TControl* c);
  void RaiseControl(TControl* c, bool top);
  virtual void InvalidateArea(const RECT& r);
  virtual void ControlRemoved(TControl*) {}

  // The window procedure of the control: Dispatch, then the default handling unless dispatched.
  virtual void Dispatch(TMessage& m);
  // WM_COMMAND, WM_NOTIFY and WM_CTLCOLOR* that the parent received from this control; true
  // when handled (m.Result is then the answer).
  virtual bool Reflect(TMessage&) { return false; }
  // Hands such a message to the child it came from.
  bool ReflectToChild(TMessage& m);
  static TWinControl* FromHandle(HWND h);
  // FromHandle for a window that may belong to another program (one found on the screen): null unless
  // the window is this process's own, whose property alone is a pointer here.
  static TWinControl* FromOwnHandle(HWND h);

 protected:
  virtual void CreateHandle() = 0;
  void AttachHandle(HWND h, bool subclass);
  void DefaultHandler(TMessage& m);
  void BoundsChanged() override;
  void VisibleChanged() override;
  void EnabledChanged() override;
  void FontChanged() override;
  void CaptionChanged() override;
  void ResizeChildren();
  void DestroyHandle();

  HWND handle_ = nullptr;
  WNDPROC oldProc_ = nullptr;
  std::vector<TControl*> controls_;

 public:
  static LRESULT CALLBACK WindowProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
};

// A control that is a child window of one of the system's classes.
class TSystemControl : public TWinControl {
 public:
  using TWinControl::TWinControl;
  void SetParent(TWinControl* parent) override;

 protected:
  void CreateHandle() override;
  virtual const wchar_t* WindowClass() const = 0;
  virtual DWORD Style() const { return 0; }
  virtual DWORD ExStyle() const { return 0; }
  virtual void HandleCreated() {}
};

}  // namespace fw

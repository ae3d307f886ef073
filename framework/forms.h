// Forms, the application object and timers.
#pragma once

#include "framework/controls.h"

namespace fw {

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog };
enum TPosition { poDesigned, poScreenCenter, poMainFormCenter };
enum TFormStyle { fsNormal, fsStayOnTop };
enum TWindowState { wsNormal, wsMinimized, wsMaximized };
enum TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = TEvent<TObject*, TCloseAction&>;
constexpr int mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7;

struct TSizeConstraints {
  int MinWidth = 0, MinHeight = 0, MaxWidth = 0, MaxHeight = 0;
};

// A top-level window whose class is named after the form's class. It hosts windowless
// controls: paints them in z-order into a back buffer, routes the mouse to the topmost enabled
// one under it, captures it while a button is held, tracks enter and leave, sets cursors and
// shows hints.
class TForm : public TWinControl {
 public:
  explicit TForm(TComponent* owner);
  ~TForm() override;
  const wchar_t* ClassName() const override { return L"TForm"; }

  TFormBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TFormBorderStyle s);
  TFormStyle FormStyle() const { return formStyle_; }
  void SetFormStyle(TFormStyle s);
  TPosition Position = poDesigned;
  TSizeConstraints Constraints;
  int ClientWidth() const override;
  int ClientHeight() const override;
  void SetClientWidth(int w) { SetClientSize(w, ClientHeight()); }
  void SetClientHeight(int h) { SetClientSize(ClientWidth(), h); }
  void SetClientSize(int w, int h);
  TWindowState WindowState() const;
  void SetWindowState(TWindowState s);
  bool DoubleBuffered = true;
  bool Ctl3D = false;

  void SetVisible(bool v) override;
  void Close();
  bool CloseQuery();
  int ShowModal();
  int ModalResult() const { return modalResult_; }
  void SetModalResult(int r) { modalResult_ = r; }
  bool Modal() const { return modalLevel_ > 0; }
  void Release();  // deleted once the current message is handled
  void BringToFront();
  void SetRegion(HRGN region);  // the window takes the region

  TNotifyEvent OnActivate, OnDeactivate, OnShow, OnHide, OnResize, OnDestroy;
  TCloseQueryEvent OnCloseQuery;
  TCloseEvent OnClose;

  // Standard handling of every message; a form overrides it, calls it first, then adds its own.
  void Dispatch(TMessage& m) override;
  TControl* ControlAt(int x, int y) const;  // topmost enabled visible windowless control
  TControl* HoverControl() const { return hover_; }
  void InvalidateArea(const RECT& r) override;
  void ControlRemoved(TControl* c) override;

 protected:
  void CreateHandle() override;
  void BoundsChanged() override;
  void FontChanged() override;

 private:
  DWORD WindowStyle() const;
  DWORD WindowExStyle() const;
  void PaintControls(HDC dc, const RECT& area);
  void MouseMessage(TMessage& m);
  void SetHover(TControl* c);
  void ShowHintFor(TControl* c);
  void HideHint();
  bool CloseModal();
  void ApplyPosition();
  void SyncBoundsFromWindow();

  TFormBorderStyle borderStyle_ = bsSizeable;
  TFormStyle formStyle_ = fsNormal;
  TWindowState pendingState_ = wsNormal;
  int clientW_ = 320, clientH_ = 240;
  int modalResult_ = mrNone, modalLevel_ = 0;
  bool positioned_ = false, dblClick_ = false, tracking_ = false, inSize_ = false;
  TControl* hover_ = nullptr;
  TControl* capture_ = nullptr;
  HWND hint_ = nullptr;
  HBITMAP buffer_ = nullptr;
  int bufferW_ = 0, bufferH_ = 0;
};

using TExceptionEvent = TEvent<TObject*, const Exception&>;

// One per process. Its hidden window of class "TApplication" carries the title, so a second
// instance finds the first with FindWindow; SC_RESTORE and SC_MINIMIZE sent to it act on the
// main form.
class TApplication : public TComponent {
 public:
  TApplication() : TComponent(nullptr) {}
  ~TApplication() override;
  const wchar_t* ClassName() const override { return L"TApplication"; }

  void Initialize();
  HWND Handle() const { return handle_; }
  const std::wstring& Title() const { return title_; }
  void SetTitle(const std::wstring& title);
  TForm* MainForm() const { return mainForm_; }
  template <class T>
  void CreateForm(T*& ref) {
    ref = new T(this);
    if (!mainForm_) mainForm_ = ref;
  }
  void Run();
  void Terminate();
  bool Terminated() const { return terminated_; }
  // Handles the waiting messages; does nothing when called off the GUI thread.
  void ProcessMessages();
  bool ProcessMessage();
  void HandleMessage();
  void Minimize();
  void Restore();
  void HandleException(const Exception* e);
  void ShowException(const Exception& e);
  bool SetIconFromIco(const void* data, size_t size);
  HICON Icon() const { return icon_; }
  TBiDiMode BiDiMode = bdLeftToRight;
  bool ShowMainForm = true;
  DWORD ThreadId() const { return threadId_; }
  TExceptionEvent OnException;

 private:
  static LRESULT CALLBACK WindowProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
  HWND handle_ = nullptr;
  std::wstring title_;
  TForm* mainForm_ = nullptr;
  bool terminated_ = false;
  DWORD threadId_ = 0;
  HICON icon_ = nullptr, smallIcon_ = nullptr;
};

extern TApplication* const Application;

// A timer on the GUI thread. Its event may be unbound and bound again from its own handler.
class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* owner) : TComponent(owner) {}
  ~TTimer() override;
  const wchar_t* ClassName() const override { return L"TTimer"; }
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool v);
  unsigned Interval() const { return interval_; }
  void SetInterval(unsigned ms);
  TNotifyEvent OnTimer;

 private:
  void Update();
  static void CALLBACK Fire(HWND, UINT, UINT_PTR id, DWORD);
  bool enabled_ = true, running_ = false;
  unsigned interval_ = 1000;
  UINT_PTR id_ = 0;
};

}  // namespace fw

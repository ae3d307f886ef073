// Windowed standard controls: check box, list box, combo box, read-only rich edit.
#pragma once

#include "framework/controls.h"

namespace fw {

// A control with a background colour of its own, painted through WM_CTLCOLOR*.
class TColoredControl : public TSystemControl {
 public:
  using TSystemControl::TSystemControl;
  // Destroys the window first, then deletes the cached brush.
  ~TColoredControl() override;
  // Answers WM_CTLCOLOR* with the font colour as the text colour and color_ as the background. It
  // returns false for other messages so subclasses can chain to it.
  bool Reflect(TMessage& m) override;

 private:
  // The brush last returned for WM_CTLCOLOR*, built from brushColour_; it stays null until the
  // first such message.
  HBRUSH brush_ = nullptr;
  // The colour brush_ was made with; it is compared with color_ to decide whether to rebuild.
  TColor brushColour_ = clNone;
};

class TCheckBox : public TColoredControl {
 public:
  explicit TCheckBox(TComponent* owner) : TColoredControl(owner) { width_ = 97, height_ = 17, color_ = clWhite; }
  const wchar_t* ClassName() const override { return L"TCheckBox"; }
  bool Checked() const;
  void SetChecked(bool v);
  int ProbeCheck() const override { return Checked() ? 1 : 0; }
  bool Reflect(TMessage& m) override;

 protected:
  const wchar_t* WindowClass() const override { return L"BUTTON"; }
  DWORD Style() const override { return BS_AUTOCHECKBOX | WS_TABSTOP; }
  void HandleCreated() override;

 private:
  // Holds the value while no window exists and is refreshed on each click.
  bool checked_ = false;
};

// Items of list and combo boxes: a text and an object of the caller's.
struct TListItem {
  std::wstring text;
  // Not owned: Clear drops the pointer without deleting anything.
  void* object;
};

class TListBox : public TColoredControl {
 public:
  explicit TListBox(TComponent* owner) : TColoredControl(owner) { width_ = 121, height_ = 97, color_ = clWhite; }
  const wchar_t* ClassName() const override { return L"TListBox"; }
  void Clear();
  int AddItem(const std::wstring& text, void* object);
  int Count() const { return static_cast<int>(items_.size()); }
  // at() throws std::out_of_range for an index outside 0 to Count()-1.
  const TListItem& Item(int i) const { return items_.at(i); }
  int ItemIndex() const;
  void SetItemIndex(int i);
  bool Selected(int i) const;
  // Read only through ExStyle; true drops the sunken client edge.
  bool BorderNone = false;
  bool Reflect(TMessage& m) override;
  std::wstring ProbeText() const override;

 protected:
  const wchar_t* WindowClass() const override { return L"LISTBOX"; }
  DWORD Style() const override;
  DWORD ExStyle() const override { return BorderNone ? 0 : WS_EX_CLIENTEDGE; }
  void HandleCreated() override;

 private:
  std::vector<TListItem> items_;
  // The selection to apply in HandleCreated, where -1 means none. Once a window exists, ItemIndex
  // reads the window instead.
  int pendingIndex_ = -1;
};

class TComboBox : public TColoredControl {
 public:
  // For a drop-down list the creation height includes the dropped list, hence 200.
  explicit TComboBox(TComponent* owner) : TColoredControl(owner) { width_ = 145, height_ = 200, color_ = clWhite; }
  const wchar_t* ClassName() const override { return L"TComboBox"; }
  void Clear();
  int AddItem(const std::wstring& text, void* object);
  int Count() const { return static_cast<int>(items_.size()); }
  const TListItem& Item(int i) const { return items_.at(i); }
  int ItemIndex() const;
  void SetItemIndex(int i);
  TNotifyEvent OnChange;
  bool Reflect(TMessage& m) override;
  std::wstring ProbeText() const override;

 protected:
  const wchar_t* WindowClass() const override { return L"COMBOBOX"; }
  // CBS_DROPDOWNLIST lets the user pick an item but not type text.
  DWORD Style() const override { return CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP; }
  void HandleCreated() override;

 private:
  std::vector<TListItem> items_;
  int pendingIndex_ = -1;
};

// Read-only rich edit (riched20.dll, loaded when the first one is made).
class TRichEdit : public TColoredControl {
 public:
  explicit TRichEdit(TComponent* owner) : TColoredControl(owner) { width_ = 185, height_ = 89, color_ = clWhite; }
  const wchar_t* ClassName() const override { return L"TRichEdit"; }
  void SetText(const std::wstring& text);
  std::wstring Text() const;

 protected:
  const wchar_t* WindowClass() const override;
  // Read-only and multi-line. SetText goes through SetCaption, and Text reads the window when
  // there is one.
  DWORD Style() const override { return ES_MULTILINE | ES_READONLY | WS_VSCROLL | ES_AUTOVSCROLL; }
  DWORD ExStyle() const override { return WS_EX_CLIENTEDGE; }
  void HandleCreated() override;
};

}  // namespace fw

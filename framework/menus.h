// Popup menu, save dialog and report list view.
#pragma once

#include "framework/controls.h"

#include <commctrl.h>

namespace fw {

// One popup entry; hidden items are left out of the shown menu and disabled ones appear grayed.
struct TMenuItem {
  std::wstring Caption;
  bool Visible = true, Enabled = true;
  TNotifyEvent OnClick;
};

// Owns its items: pointers from Add and Item stay valid until Clear or destruction.
class TPopupMenu : public TComponent {
 public:
  explicit TPopupMenu(TComponent* owner) : TComponent(owner) {}
  const wchar_t* ClassName() const override { return L"TPopupMenu"; }
  TMenuItem* Add(const std::wstring& caption);
  // An index past the end gives null.
  TMenuItem* Item(size_t i) { return i < items_.size() ? items_[i].get() : nullptr; }
  size_t Count() const { return items_.size(); }
  void Clear() { items_.clear(); }
  // Shows the menu at a screen point and runs the chosen item's click; returns the item or null.
  TMenuItem* Popup(int x, int y);
  bool AutoHotkeys = true, AutoPopup = true;
  TBiDiMode BiDiMode = bdLeftToRight;

 private:
  std::vector<std::unique_ptr<TMenuItem>> items_;
};

// Bit flags for Options, each mapped to the matching OFN flag in Execute.
enum TSaveOption : unsigned { ofOverwritePrompt = 1, ofHideReadOnly = 2, ofEnableSizing = 4 };

class TSaveDialog : public TComponent {
 public:
  explicit TSaveDialog(TComponent* owner) : TComponent(owner) {}
  const wchar_t* ClassName() const override { return L"TSaveDialog"; }
  std::wstring DefaultExt, Filter, InitialDir, FileName, Title;  // Filter: "Text|*.txt|All|*.*"
  // One-based index of the selected filter pair; Execute writes back the user's choice.
  int FilterIndex = 1;
  unsigned Options = ofHideReadOnly | ofEnableSizing;
  bool Execute(HWND owner = nullptr);
};

// Width applies when the window is created; MinWidth and MaxWidth bound the fitted width only for
// AutoSize columns, with 0 meaning no bound.
struct TListColumn {
  std::wstring Caption;
  int Width = 50, MinWidth = 0, MaxWidth = 0;
  bool AutoSize = false;
};

// A single-selection report list whose items carry a caller pointer retrievable with ItemData.
class TListView : public TSystemControl {
 public:
  explicit TListView(TComponent* owner) : TSystemControl(owner) { width_ = 250, height_ = 150, color_ = clWhite; }
  ~TListView() override { DestroyHandle(); }
  const wchar_t* ClassName() const override { return L"TListView"; }
  std::vector<TListColumn> Columns;  // before the window is made
  // Read when the window is created, by Style and HandleCreated.
  bool GridLines = false, RowSelect = true, ShowColumnHeaders = true;
  int AddItem(const std::wstring& caption, const std::vector<std::wstring>& subItems, void* data);
  void Clear();
  int Count() const;
  void* ItemData(int i) const;
  std::wstring ItemText(int i, int column) const;
  void MakeVisible(int i);
  void SetColumnCaption(int column, const std::wstring& caption);
  void AutoSizeColumns();
  std::wstring ProbeText() const override;

 protected:
  const wchar_t* WindowClass() const override { return WC_LISTVIEWW; }
  DWORD Style() const override;
  void HandleCreated() override;
};

}  // namespace fw

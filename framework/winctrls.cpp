/*
 * Wraps the standard check box, list box, combo box and rich edit controls. Each control keeps its
 * state in its own fields while no window exists and replays that state in HandleCreated, so its
 * setters work both before and after the window is made. Reflect turns the WM_COMMAND
 * notifications that the parent passes back into the control's events. TColoredControl::Reflect
 * answers the WM_CTLCOLOR* messages with a brush in the control's colour.
 */
#include "framework/winctrls.h"

#include <richedit.h>

namespace fw {

TColoredControl::~TColoredControl() {
  // The window is destroyed first, and only then is the brush that Reflect handed to it deleted.
  DestroyHandle();
  if (brush_) DeleteObject(brush_);
}

bool TColoredControl::Reflect(TMessage& m) {
  // This range covers the WM_CTLCOLOR* messages; any other message is left unhandled and returns
  // false.
  if (m.Msg < WM_CTLCOLORMSGBOX || m.Msg > WM_CTLCOLORSTATIC) return false;
  // One brush is kept and rebuilt only when color_ has changed since it was made. The system does
  // not delete a brush returned here, so the control owns it.
  if (!brush_ || brushColour_ != color_) {
    if (brush_) DeleteObject(brush_);
    brush_ = CreateSolidBrush(color_);
    brushColour_ = color_;
  }
  HDC dc = reinterpret_cast<HDC>(m.WParam);
  SetTextColor(dc, Font.Color());
  SetBkColor(dc, color_);
  m.Result = reinterpret_cast<LRESULT>(brush_);
  return true;
}

bool TCheckBox::Checked() const {
  return handle_ ? SendMessageW(handle_, BM_GETCHECK, 0, 0) == BST_CHECKED : checked_;
}

void TCheckBox::SetChecked(bool v) {
  checked_ = v;
  if (handle_) SendMessageW(handle_, BM_SETCHECK, v ? BST_CHECKED : BST_UNCHECKED, 0);
}

void TCheckBox::HandleCreated() { SetChecked(checked_); }

bool TCheckBox::Reflect(TMessage& m) {
  if (m.Msg == WM_COMMAND && HIWORD(m.WParam) == BN_CLICKED) {
    // BS_AUTOCHECKBOX has already toggled the box, so the field is refreshed from the window
    // before the handler runs.
    checked_ = Checked();
    OnClick(this);
    return true;
  }
  return TColoredControl::Reflect(m);
}

void TListBox::Clear() {
  items_.clear();
  if (handle_) SendMessageW(handle_, LB_RESETCONTENT, 0, 0);
}

int TListBox::AddItem(const std::wstring& text, void* object) {
  items_.push_back(TListItem{text, object});
  if (handle_) SendMessageW(handle_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  // Neither list style asks for sorting, so the new string lands last and its window index matches
  // its place in items_.
  return Count() - 1;
}

int TListBox::ItemIndex() const {
  return handle_ ? static_cast<int>(SendMessageW(handle_, LB_GETCURSEL, 0, 0)) : pendingIndex_;
}

void TListBox::SetItemIndex(int i) {
  pendingIndex_ = i;
  if (handle_) SendMessageW(handle_, LB_SETCURSEL, i, 0);
}

bool TListBox::Selected(int i) const { return i >= 0 && i == ItemIndex(); }

DWORD TListBox::Style() const { return LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_TABSTOP; }

void TListBox::HandleCreated() {
  for (const TListItem& item : items_) SendMessageW(handle_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.text.c_str()));
  // A pending index of -1 leaves nothing selected.
  SendMessageW(handle_, LB_SETCURSEL, pendingIndex_, 0);
}

bool TListBox::Reflect(TMessage& m) {
  if (m.Msg == WM_COMMAND) {
    if (HIWORD(m.WParam) == LBN_DBLCLK) OnDblClick(this);
    if (HIWORD(m.WParam) == LBN_SELCHANGE) OnClick(this);
    // Every WM_COMMAND is consumed, including notifications that have no event.
    return true;
  }
  return TColoredControl::Reflect(m);
}

std::wstring TListBox::ProbeText() const {
  int i = ItemIndex();
  return i >= 0 && i < Count() ? items_[i].text : std::wstring();
}

void TComboBox::Clear() {
  items_.clear();
  if (handle_) SendMessageW(handle_, CB_RESETCONTENT, 0, 0);
}

int TComboBox::AddItem(const std::wstring& text, void* object) {
  items_.push_back(TListItem{text, object});
  if (handle_) SendMessageW(handle_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  return Count() - 1;
}

int TComboBox::ItemIndex() const {
  return handle_ ? static_cast<int>(SendMessageW(handle_, CB_GETCURSEL, 0, 0)) : pendingIndex_;
}

void TComboBox::SetItemIndex(int i) {
  pendingIndex_ = i;
  if (handle_) SendMessageW(handle_, CB_SETCURSEL, i, 0);
}

void TComboBox::HandleCreated() {
  for (const TListItem& item : items_) SendMessageW(handle_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.text.c_str()));
  SendMessageW(handle_, CB_SETCURSEL, pendingIndex_, 0);
}

bool TComboBox::Reflect(TMessage& m) {
  if (m.Msg == WM_COMMAND) {
    if (HIWORD(m.WParam) == CBN_SELCHANGE) OnChange(this);
    return true;
  }
  return TColoredControl::Reflect(m);
}

std::wstring TComboBox::ProbeText() const {
  int i = ItemIndex();
  return i >= 0 && i < Count() ? items_[i].text : std::wstring();
}

const wchar_t* TRichEdit::WindowClass() const {
  // The static is set on the first call only, so the library is loaded once. If it fails to load,
  // plain EDIT windows are made instead.
  static bool loaded = LoadLibraryW(L"riched20.dll") != nullptr;
  return loaded ? RICHEDIT_CLASSW : L"EDIT";
}

void TRichEdit::HandleCreated() {
  SendMessageW(handle_, EM_SETBKGNDCOLOR, 0, color_);
  SetWindowTextW(handle_, caption_.c_str());
}

void TRichEdit::SetText(const std::wstring& text) { SetCaption(text); }

std::wstring TRichEdit::Text() const {
  if (!handle_) return caption_;
  int n = GetWindowTextLengthW(handle_);
  // One extra character holds the terminator that GetWindowTextW writes; it is trimmed off
  // afterwards.
  std::wstring out(n + 1, L'\0');
  GetWindowTextW(handle_, &out[0], n + 1);
  out.resize(n);
  return out;
}

}  // namespace fw

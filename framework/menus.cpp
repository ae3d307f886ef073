/*
 * Implements the popup menu, the save-file dialog and the report-style list view over their Win32
 * counterparts, taking owner windows from the application and its main form when none is given.
 */
#include "framework/menus.h"

#include "framework/forms.h"

#include <commdlg.h>

namespace fw {

TMenuItem* TPopupMenu::Add(const std::wstring& caption) {
  items_.emplace_back(new TMenuItem());
  items_.back()->Caption = caption;
  return items_.back().get();
}

TMenuItem* TPopupMenu::Popup(int x, int y) {
  HMENU menu = CreatePopupMenu();
  if (!menu) return nullptr;
  // Command IDs are the item index plus 1, because TrackPopupMenu with TPM_RETURNCMD returns 0
  // when nothing is chosen; hidden items are skipped but keep their index mapping.
  for (size_t i = 0; i < items_.size(); ++i) {
    if (!items_[i]->Visible) continue;
    AppendMenuW(menu, MF_STRING | (items_[i]->Enabled ? 0 : MF_GRAYED), i + 1, items_[i]->Caption.c_str());
  }
  // The main form owns the menu once its window exists; before that the application's hidden
  // window does.
  HWND owner = Application->MainForm() && Application->MainForm()->HandleAllocated() ? Application->MainForm()->Handle()
                                                                                     : Application->Handle();
  UINT flags = TPM_RETURNCMD | TPM_RIGHTBUTTON | (BiDiMode == bdRightToLeft ? TPM_RIGHTALIGN | TPM_LAYOUTRTL : 0);
  SetForegroundWindow(owner);
  UINT chosen = TrackPopupMenu(menu, flags, x, y, 0, owner, nullptr);
  DestroyMenu(menu);
  // Zero (dismissed) or an ID beyond the current items returns null without running any handler.
  if (chosen == 0 || chosen > items_.size()) return nullptr;
  TMenuItem* item = items_[chosen - 1].get();
  item->OnClick(this);
  return item;
}

bool TSaveDialog::Execute(HWND owner) {
  std::wstring filter = Filter;
  // The dialog expects strings separated by nulls and ended by an extra null, so each pipe becomes
  // a null and two more are appended: Text|*.txt turns into Text and *.txt followed by the
  // terminators.
  for (wchar_t& c : filter)
    if (c == L'|') c = L'\0';
  filter.append(2, L'\0');
  std::wstring file = FileName;
  // FileName seeds the dialog, and the 32768-character buffer leaves room for long paths chosen by
  // the user.
  file.resize(32768, L'\0');
  OPENFILENAMEW ofn = {};
  ofn.lStructSize = OPENFILENAME_SIZE_VERSION_400W;
  ofn.hwndOwner = owner ? owner : (Application->MainForm() ? Application->MainForm()->Handle() : nullptr);
  ofn.lpstrFilter = Filter.empty() ? nullptr : filter.c_str();
  ofn.nFilterIndex = FilterIndex;
  ofn.lpstrFile = &file[0];
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrInitialDir = InitialDir.empty() ? nullptr : InitialDir.c_str();
  ofn.lpstrTitle = Title.empty() ? nullptr : Title.c_str();
  ofn.lpstrDefExt = DefaultExt.empty() ? nullptr : DefaultExt.c_str();
  ofn.Flags = OFN_EXPLORER | OFN_NOCHANGEDIR | (Options & ofOverwritePrompt ? OFN_OVERWRITEPROMPT : 0) |
              (Options & ofHideReadOnly ? OFN_HIDEREADONLY : 0) | (Options & ofEnableSizing ? OFN_ENABLESIZING : 0);
  // On cancel or error FileName and FilterIndex keep their old values.
  if (!GetSaveFileNameW(&ofn)) return false;
  FileName = file.c_str();
  FilterIndex = static_cast<int>(ofn.nFilterIndex);
  return true;
}

DWORD TListView::Style() const {
  return LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | (ShowColumnHeaders ? 0 : LVS_NOCOLUMNHEADER) | WS_TABSTOP |
         WS_BORDER;
}

void TListView::HandleCreated() {
  // Mask and value are the same bits, so grid lines and full-row selection are set or cleared by
  // this one message.
  DWORD ex = (GridLines ? LVS_EX_GRIDLINES : 0) | (RowSelect ? LVS_EX_FULLROWSELECT : 0);
  SendMessageW(handle_, LVM_SETEXTENDEDLISTVIEWSTYLE, ex, ex);
  SendMessageW(handle_, LVM_SETBKCOLOR, 0, color_);
  SendMessageW(handle_, LVM_SETTEXTBKCOLOR, 0, color_);
  // Columns are inserted in vector order when the window is created; SetColumnCaption later
  // changes only the caption.
  for (size_t i = 0; i < Columns.size(); ++i) {
    LVCOLUMNW col = {};
    col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    col.pszText = const_cast<wchar_t*>(Columns[i].Caption.c_str());
    col.cx = Columns[i].Width;
    col.iSubItem = static_cast<int>(i);
    SendMessageW(handle_, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&col));
  }
}

void TListView::SetColumnCaption(int column, const std::wstring& caption) {
  if (column < 0 || column >= static_cast<int>(Columns.size())) return;
  Columns[column].Caption = caption;
  LVCOLUMNW col = {};
  col.mask = LVCF_TEXT;
  col.pszText = const_cast<wchar_t*>(caption.c_str());
  SendMessageW(Handle(), LVM_SETCOLUMNW, column, reinterpret_cast<LPARAM>(&col));
}

int TListView::AddItem(const std::wstring& caption, const std::vector<std::wstring>& subItems, void* data) {
  LVITEMW it = {};
  it.mask = LVIF_TEXT | LVIF_PARAM;
  // Inserts at the end with the caller's data in lParam; subitem texts then fill columns 1, 2 and
  // onward in order.
  it.iItem = Count();
  it.pszText = const_cast<wchar_t*>(caption.c_str());
  it.lParam = reinterpret_cast<LPARAM>(data);
  int index = static_cast<int>(SendMessageW(Handle(), LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it)));
  // A failed insert returns the negative index and skips subitems and resizing.
  if (index < 0) return index;
  for (size_t k = 0; k < subItems.size(); ++k) {
    LVITEMW sub = {};
    sub.iSubItem = static_cast<int>(k + 1);
    sub.pszText = const_cast<wchar_t*>(subItems[k].c_str());
    SendMessageW(handle_, LVM_SETITEMTEXTW, index, reinterpret_cast<LPARAM>(&sub));
  }
  AutoSizeColumns();
  return index;
}

void TListView::AutoSizeColumns() {
  for (size_t i = 0; i < Columns.size(); ++i) {
    if (!Columns[i].AutoSize) continue;
    // USEHEADER fits the widest of content and caption; the result is then clamped, so a fitted
    // 300 with MaxWidth 200 is set to 200, while a limit of 0 is ignored.
    SendMessageW(handle_, LVM_SETCOLUMNWIDTH, i, LVSCW_AUTOSIZE_USEHEADER);
    int w = static_cast<int>(SendMessageW(handle_, LVM_GETCOLUMNWIDTH, i, 0));
    int fixed = w;
    if (Columns[i].MinWidth > 0 && fixed < Columns[i].MinWidth) fixed = Columns[i].MinWidth;
    if (Columns[i].MaxWidth > 0 && fixed > Columns[i].MaxWidth) fixed = Columns[i].MaxWidth;
    if (fixed != w) SendMessageW(handle_, LVM_SETCOLUMNWIDTH, i, fixed);
  }
}

void TListView::Clear() {
  if (handle_) SendMessageW(handle_, LVM_DELETEALLITEMS, 0, 0);
}

int TListView::Count() const { return handle_ ? static_cast<int>(SendMessageW(handle_, LVM_GETITEMCOUNT, 0, 0)) : 0; }

void* TListView::ItemData(int i) const {
  LVITEMW it = {};
  it.mask = LVIF_PARAM;
  it.iItem = i;
  if (!handle_ || !SendMessageW(handle_, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it))) return nullptr;
  return reinterpret_cast<void*>(it.lParam);
}

std::wstring TListView::ItemText(int i, int column) const {
  // Text longer than 1099 characters is cut; without a window the result is empty.
  wchar_t buffer[1100] = {};
  LVITEMW it = {};
  it.iSubItem = column;
  it.pszText = buffer;
  it.cchTextMax = 1100;
  if (handle_) SendMessageW(handle_, LVM_GETITEMTEXTW, i, reinterpret_cast<LPARAM>(&it));
  return buffer;
}

void TListView::MakeVisible(int i) {
  if (handle_) SendMessageW(handle_, LVM_ENSUREVISIBLE, i, FALSE);
}

std::wstring TListView::ProbeText() const {
  int n = Count();
  // Joins the last row's first two columns with a space; an empty list gives an empty string.
  return n ? ItemText(n - 1, 0) + L" " + ItemText(n - 1, 1) : std::wstring();
}

}  // namespace fw

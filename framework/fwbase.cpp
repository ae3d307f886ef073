/*
 * Maps cursor codes to shared system cursors, keeps the ownership tree of components, and converts
 * text between UTF-16 and the ANSI code page.
 */
#include "framework/fwbase.h"

#include <algorithm>

namespace fw {

HCURSOR CursorHandle(TCursor cursor) {
  const wchar_t* id = IDC_ARROW;
  switch (cursor) {
    case crCross: id = IDC_CROSS; break;
    case crIBeam: id = IDC_IBEAM; break;
    case crSizeNESW: id = IDC_SIZENESW; break;
    case crSizeNS: id = IDC_SIZENS; break;
    case crSizeNWSE: id = IDC_SIZENWSE; break;
    case crSizeWE: id = IDC_SIZEWE; break;
    case crHourGlass: id = IDC_WAIT; break;
    case crNo: case crNoDrop: id = IDC_NO; break;
    case crHandPoint: id = IDC_HAND; break;
    case crSizeAll: id = IDC_SIZEALL; break;
    // crDefault, crArrow, crDrag and any other code not listed keep the arrow; a failed load also
    // falls back to it.
    default: break;
  }
  HCURSOR h = LoadCursorW(nullptr, id);
  return h ? h : LoadCursorW(nullptr, IDC_ARROW);
}

TComponent::TComponent(TComponent* owner) : owner_(owner) {
  if (owner_) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
  while (!components_.empty()) {
    TComponent* last = components_.back();
    components_.pop_back();
    // Clearing the child's owner before deleting it stops the child's destructor from searching
    // this vector again.
    last->owner_ = nullptr;
    delete last;
  }
  if (owner_) owner_->Remove(this);
}

void TComponent::Remove(TComponent* c) {
  auto it = std::find(components_.begin(), components_.end(), c);
  if (it != components_.end()) components_.erase(it);
}

std::wstring Widen(const char* text) {
  if (!text || !*text) return {};
  // n counts the terminating null, so "ab" gives n = 3 and a string of length 2; the second call
  // writes the null into the string's own terminator slot.
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  std::wstring out(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_ACP, 0, text, -1, &out[0], n);
  return out;
}

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
  return out;
}

}  // namespace fw

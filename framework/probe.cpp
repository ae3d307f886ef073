/*
 * Builds the automation report of a form and answers WM_COPYDATA probe requests with it.
 * ProbeReport writes the form's line first, then walks the control tree depth-first through
 * AddChildren, writing each control's line before its children's. AddLine takes screen geometry
 * and visibility from the window itself when the control has a handle, and from the framework
 * otherwise. HandleProbeRequest checks dwData, builds the report and sends it back synchronously
 * to the asking window.
 */
#include "framework/probe.h"

#include "framework/forms.h"

namespace fw {
namespace {

// Escapes tab, newline, carriage return and backslash so a caption cannot break the tab-separated
// fields or split a line; a tab becomes the two characters backslash and t.
std::wstring Escape(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    if (c == L'\t') out += L"\\t";
    else if (c == L'\n') out += L"\\n";
    else if (c == L'\r') out += L"\\r";
    else if (c == L'\\') out += L"\\\\";
    else out += c;
  }
  return out;
}

void AddLine(std::wstring& out, TControl& c, bool shown) {
  RECT r;
  POINT origin;
  int w = c.Width(), h = c.Height();
  // A windowed control with a live handle reports its outer window rectangle, border included;
  // other controls report their client origin in screen coordinates with their own Width and
  // Height.
  if (c.IsWindowed() && static_cast<TWinControl&>(c).HandleAllocated() &&
      GetWindowRect(static_cast<TWinControl&>(c).Handle(), &r)) {
    origin = POINT{r.left, r.top};
    w = r.right - r.left, h = r.bottom - r.top;
  } else {
    origin = c.ClientToScreen(POINT{0, 0});
  }
  // shown says whether every ancestor is visible; a control with a window handle replaces that
  // with the window's real state, and a minimised window counts as hidden.
  bool visible = shown && c.Visible();
  if (c.IsWindowed() && static_cast<TWinControl&>(c).HandleAllocated()) {
    HWND hw = static_cast<TWinControl&>(c).Handle();
    visible = IsWindowVisible(hw) && !IsIconic(hw);
  }
  out += Escape(c.Name) + L'\t' + c.ClassName() + L'\t' + std::to_wstring(origin.x) + L'\t' +
         std::to_wstring(origin.y) + L'\t' + std::to_wstring(w) + L'\t' + std::to_wstring(h) + L'\t' +
         (visible ? L"1" : L"0") + L'\t' + (c.Enabled() ? L"1" : L"0") + L'\t' + Escape(c.ProbeText()) + L'\t' +
         std::to_wstring(c.ProbePicture()) + L'\t' + std::to_wstring(c.ProbeCheck()) + L'\t' +
         std::to_wstring(c.Cursor()) + L"\n";
}

void AddChildren(std::wstring& out, TWinControl& parent, bool shown) {
  for (TControl* c : parent.Controls()) {
    AddLine(out, *c, shown);
    // Descendants of a hidden control are all reported with shown false.
    if (c->IsWindowed()) AddChildren(out, static_cast<TWinControl&>(*c), shown && c->Visible());
  }
}

}  // namespace

std::wstring ProbeReport(TForm& form) {
  std::wstring out;
  AddLine(out, form, true);
  // The form's children count as shown only when the form has a handle and its window is visible.
  AddChildren(out, form, form.HandleAllocated() && IsWindowVisible(form.Handle()));
  return out;
}

bool HandleProbeRequest(TForm& form, TMessage& m) {
  auto* cds = reinterpret_cast<COPYDATASTRUCT*>(m.LParam);
  if (!cds || cds->dwData != kProbeRequest) return false;
  HWND asker = reinterpret_cast<HWND>(m.WParam);
  std::wstring report = ProbeReport(form);
  // The size includes the terminating null, e.g. a 10-character report sends 22 bytes.
  COPYDATASTRUCT reply = {kProbeReply, static_cast<DWORD>((report.size() + 1) * sizeof(wchar_t)),
                          const_cast<wchar_t*>(report.c_str())};
  // SendMessageW returns only after the asker has handled the reply, so the report string is still
  // alive while it is read.
  if (IsWindow(asker))
    SendMessageW(asker, WM_COPYDATA, reinterpret_cast<WPARAM>(form.Handle()), reinterpret_cast<LPARAM>(&reply));
  // The request counts as handled even when the asking window no longer exists.
  m.Result = TRUE;
  return true;
}

}  // namespace fw

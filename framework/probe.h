// The automation hook: another process asks a form for its controls with WM_COPYDATA.
//
// Request: WM_COPYDATA to the form (or to the application window, which passes it to the main
// form) with wParam = the asking window and dwData = kProbeRequest. The form answers with one
// WM_COPYDATA to that window, dwData = kProbeReply, carrying UTF-16 lines, one per control, the
// form first: name, class, screen left, top, width, height, visible, enabled, caption or hint,
// picture id, check state, cursor, separated by tabs.
#pragma once

#include "framework/controls.h"

namespace fw {

class TForm;

constexpr ULONG_PTR kProbeRequest = 0x5A554951;  // "ZUIQ"
constexpr ULONG_PTR kProbeReply = 0x5A554952;    // "ZUIR"
// Test builds that answer it announce a shell change inside their own process (Wine delivers
// SHChangeNotify to the windows of the calling process only): UTF-16 "EVENT\nPATH[\nPATH2]".
constexpr ULONG_PTR kShellChangeRequest = 0x5A554953;  // "ZUIS"

std::wstring ProbeReport(TForm& form);
bool HandleProbeRequest(TForm& form, TMessage& m);

}  // namespace fw

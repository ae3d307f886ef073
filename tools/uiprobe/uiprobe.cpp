// Asks a window of the framework for its controls through the automation hook and prints them
// as UTF-8 lines (see framework/probe.h). Test tool; never shipped.
//
// usage: uiprobe.exe TITLE-OR-CLASS     exit 0, 2 when no window answers
//        uiprobe.exe --shell-change TITLE-OR-CLASS EVENT PATH [PATH2]
//                                       a test build announces the change (kShellChangeRequest)
//        uiprobe.exe --close TITLE-OR-CLASS   posts WM_CLOSE to the window, as the system does
//        uiprobe.exe --serve            answers requests on standard input, one a line, the
//                                       arguments above separated by tabs; each answer is the
//                                       output, the error lines with a leading \x1f, and a last
//                                       line \x1e followed by the exit code (tools/lib/uiprobe.sh)
#include "framework/probe.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::wstring reply;
bool awaiting = false;
bool answered = false;

LRESULT CALLBACK Proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_COPYDATA) {
    auto* cds = reinterpret_cast<COPYDATASTRUCT*>(lp);
    if (cds->dwData == fw::kProbeReply && cds->cbData >= sizeof(wchar_t)) {
      // A late answer to a request that timed out is taken and dropped.
      if (awaiting) {
        reply.assign(static_cast<const wchar_t*>(cds->lpData), cds->cbData / sizeof(wchar_t) - 1);
        answered = true;
      }
      return TRUE;
    }
  }
  return DefWindowProcW(h, msg, wp, lp);
}

HWND FindTarget(const std::wstring& name) {
  HWND target = FindWindowW(name.c_str(), nullptr);
  return target ? target : FindWindowW(nullptr, name.c_str());
}

std::string Utf8(const std::wstring& text) {
  std::string out(text.size() * 4 + 1, '\0');
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0],
                              static_cast<int>(out.size()), nullptr, nullptr);
  out.resize(n > 0 ? n : 0);
  return out;
}

std::wstring Wide(const std::string& text) {
  std::wstring out(text.size() + 1, L'\0');
  int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0],
                              static_cast<int>(out.size()));
  out.resize(n > 0 ? n : 0);
  return out;
}

// One request's answer: what goes to standard output, the error text, the exit code.
struct Answer {
  std::string out;
  std::string err;
  int code = 0;
};

Answer Fail(int code, const char* text) {
  Answer a;
  a.err = text;
  a.code = code;
  return a;
}

HWND self = nullptr;

HWND ProbeWindow() {
  if (!self) {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ZerkUiProbe";
    RegisterClassW(&wc);
    self = CreateWindowW(L"ZerkUiProbe", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  }
  return self;
}

Answer List(const std::wstring& name) {
  HWND target = FindTarget(name);
  if (!target) return Fail(2, "uiprobe: no such window");
  wchar_t request[] = L"list";
  COPYDATASTRUCT cds = {fw::kProbeRequest, sizeof(request), request};
  DWORD_PTR result = 0;
  reply.clear();
  answered = false;
  awaiting = true;
  BOOL sent = SendMessageTimeoutW(target, WM_COPYDATA, reinterpret_cast<WPARAM>(ProbeWindow()),
                                  reinterpret_cast<LPARAM>(&cds), SMTO_ABORTIFHUNG, 10000, &result);
  awaiting = false;
  if (!sent || !answered) return Fail(2, "uiprobe: the window did not answer");
  Answer a;
  a.out = Utf8(reply);
  return a;
}

Answer Close(const std::wstring& name) {
  HWND target = FindTarget(name);
  if (!target || !PostMessageW(target, WM_CLOSE, 0, 0)) return Fail(2, "uiprobe: no such window");
  return Answer();
}

Answer AnnounceShellChange(const std::vector<std::wstring>& args) {
  if (args.size() < 4 || args.size() > 5)
    return Fail(2, "usage: uiprobe.exe --shell-change TITLE-OR-CLASS EVENT PATH [PATH2]");
  HWND target = FindTarget(args[1]);
  if (!target) return Fail(2, "uiprobe: no such window");
  std::wstring request = args[2] + L"\n" + args[3];
  if (args.size() == 5) request += L"\n" + args[4];
  COPYDATASTRUCT cds = {fw::kShellChangeRequest, DWORD((request.size() + 1) * sizeof(wchar_t)), &request[0]};
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_ABORTIFHUNG, 10000, &result) ||
      result != TRUE)
    return Fail(1, "uiprobe: the window did not take the shell change");
  return Answer();
}

// args: the command line without the program's name.
Answer Run(const std::vector<std::wstring>& args) {
  if (!args.empty() && args[0] == L"--shell-change") return AnnounceShellChange(args);
  if (args.size() == 2 && args[0] == L"--close") return Close(args[1]);
  if (args.size() != 1) return Fail(2, "usage: uiprobe.exe TITLE-OR-CLASS");
  return List(args[0]);
}

// Standard input is read by a thread of its own, so that the window thread keeps taking sent
// messages between requests (a window that answers late must never wait on us).
struct Line {
  HANDLE ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE taken = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::string text;
  bool end = false;
};

DWORD WINAPI ReadLines(void* param) {
  auto* line = static_cast<Line*>(param);
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  std::string pending;
  char buf[4096];
  for (;;) {
    size_t nl = pending.find('\n');
    if (nl == std::string::npos) {
      DWORD got = 0;
      if (!ReadFile(in, buf, sizeof(buf), &got, nullptr) || got == 0) {
        line->end = true;
        SetEvent(line->ready);
        return 0;
      }
      pending.append(buf, got);
      continue;
    }
    line->text = pending.substr(0, nl);
    pending.erase(0, nl + 1);
    if (!line->text.empty() && line->text.back() == '\r') line->text.pop_back();
    SetEvent(line->ready);
    WaitForSingleObject(line->taken, INFINITE);
  }
}

void Write(const std::string& text) {
  fwrite(text.data(), 1, text.size(), stdout);
}

int Serve() {
  _setmode(_fileno(stdout), _O_BINARY);
  ProbeWindow();
  Line line;
  HANDLE reader = CreateThread(nullptr, 0, ReadLines, &line, 0, nullptr);
  if (!reader) return 1;
  for (;;) {
    DWORD w = MsgWaitForMultipleObjects(1, &line.ready, FALSE, INFINITE, QS_ALLINPUT);
    if (w == WAIT_OBJECT_0 + 1) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      continue;
    }
    if (line.end) return 0;
    std::vector<std::wstring> args;
    std::string text = line.text;
    SetEvent(line.taken);
    size_t at = 0;
    for (;;) {
      size_t tab = text.find('\t', at);
      args.push_back(Wide(text.substr(at, tab == std::string::npos ? std::string::npos : tab - at)));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    if (args.size() == 1 && args[0] == L"--quit") return 0;
    Answer a = args.size() == 1 && args[0].empty() ? Answer() : Run(args);
    std::string out = a.out;
    if (!out.empty() && out.back() != '\n') out += '\n';
    if (!a.err.empty()) out += "\x1f" + a.err + "\n";
    out += "\x1e" + std::to_string(a.code) + "\n";
    Write(out);
    fflush(stdout);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && wcscmp(argv[1], L"--serve") == 0) return Serve();
  std::vector<std::wstring> args(argv + 1, argv + argc);
  Answer a = Run(args);
  Write(a.out);
  if (!a.err.empty()) fprintf(stderr, "%s\n", a.err.c_str());
  return a.code;
}

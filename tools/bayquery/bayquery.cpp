// Asks every running Bayrunner window for the device number of its bay-0 disk (message 1285 with
// wParam 90) and prints one answer a line (tests only). Exit code 1 when no window was found.
#include <windows.h>

#include <cstdio>

int main() {
  int found = 0;
  HWND w = nullptr;
  while ((w = FindWindowExA(nullptr, w, "TFormBayrunner", "Zerk Bayrunner")) != nullptr) {
    DWORD_PTR answer = 0;
    if (SendMessageTimeoutW(w, WM_USER + 261, 90, 0, SMTO_ABORTIFHUNG, 5000, &answer))
      printf("%d\n", int(LRESULT(answer)));
    else
      printf("no answer\n");
    ++found;
  }
  fflush(stdout);
  return found ? 0 : 1;
}

// Mirrorvale2.exe: one instance, the main form, the message loop.
#include <windows.h>

#include "mirrorvale/ui/mainform.h"

using namespace fw;

// Any exception that escapes initialisation, form creation or the message loop is shown to the
// user, and the process still exits with 0.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
  // When another copy of the program is already running, that copy is brought forward and this one
  // quits before initialising anything.
  if (ActivateRunningInstance()) return 0;
  Application->SetTitle(kAppTitle);
  try {
    Application->Initialize();
    TFormMirrorvale* form = nullptr;
    Application->CreateForm(form);
    Application->Run();
    DestroyApplicationForms();
  } catch (const Exception& e) {
    Application->ShowException(e);
  } catch (...) {
    // Anything not derived from Exception is reported as a default-constructed Exception.
    Application->ShowException(Exception());
  }
  return 0;
}

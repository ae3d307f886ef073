// Setup.exe: the wizard and the message box form on one GUI thread.
#include <windows.h>
#include <objbase.h>

#include "setup/messageform.h"
#include "setup/setupform.h"

using namespace fw;

// Initialises COM for the thread, which the shortcut writer needs, then creates the wizard form
// and the message form in that order and runs the message loop. Any exception is shown, and then
// COM is released and 0 is returned.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
  CoInitialize(nullptr);
  try {
    Application->SetTitle(L"Zerk Wipestead Setup");
    Application->Initialize();
    TSetupForm* setupForm = nullptr;
    Application->CreateForm(setupForm);
    TForm_Message* messageForm = nullptr;
    Application->CreateForm(messageForm);
    Application->Run();
  } catch (const Exception& e) {
    Application->ShowException(e);
  } catch (...) {
    Application->ShowException(Exception());
  }
  CoUninitialize();
  return 0;
}

#include "mirrorvale/ui/dialoghooks.h"

#include "mirrorvale/app/folderitem.h"

bool CreateDialogs() { return mvfilter::AllocFolderPathBuffer(); }
void RunSourceSelector() {}
void ShowFilterWindow() {}
void ShowSettingsDialog() {}
bool IsFilterWindowVisible() { return false; }
void ShowFilterSizes() {}
void ApplyDialogsLanguage() {}

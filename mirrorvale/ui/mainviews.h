// The main window's answers to the models and the clone kernel (appview.h).
#pragma once

void InstallMainViews();
void RemoveMainViews();
// Tests: called in every message pump of a device poll (after the pump), so that a test can make
// a poll last while it clicks, as a poll does now and then on a loaded machine (null: none).
void SetDevicePollHook(void (*hook)());

// The main window's answers to the models and the clone kernel (appview.h).
#pragma once

void InstallMainViews();
void RemoveMainViews();
// Tests: every message pump of a device poll lasts this long more, so that a click lands inside
// a poll, as it does now and then on a loaded machine (0: none).
void SetDevicePollPause(int ms);

// The main window's answers to the models and the clone kernel (appview.h).
#pragma once

void InstallMainViews();
void RemoveMainViews();

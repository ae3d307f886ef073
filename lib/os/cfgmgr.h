// Configuration Manager calls, loaded at run time (through the device entries of the run-time table).
#pragma once

#include <windows.h>

#include <cstdint>

// Once per process: SETUPAPI.DLL on NT, CFGMGR32.DLL on 9x. False when the library is missing; then
// every wrapper fails and every device node looks not started.
bool LoadCfgMgr();

bool CmIsDevNodeStarted(uint32_t devInst);
uint32_t CmGetParent(uint32_t devInst);  // 0 on failure
char* CmGetDeviceId(uint32_t devInst);   // new text (free()), null on failure
// A new buffer (free()) with a device-node registry property of the expected type, or null.
void* CmGetDevNodePropertyA(uint32_t devInst, uint32_t property, uint32_t expectedType, uint32_t* size);
void* CmGetDevNodePropertyW(uint32_t devInst, uint32_t property, uint32_t expectedType, uint32_t* size);

// The program's own resources, the system's message texts, and 8-bit to UTF-16 conversion.
#pragma once

#include <windows.h>

// Pointer into the loaded module (not freed) or null; on failure error = GetLastError, size 0.
const void* FindResourceData(HMODULE module, const char* type, int id, DWORD* size, DWORD* error);
// The "BINRES" resource of that id in the program itself.
const void* GetBinresData(int id, DWORD* size);
// Writes the "BINRES" resource of a module file (null: the program itself) to a file, making its
// folders. The files written this way are programs that we start, so they get no users grant.
DWORD ExtractBinresToFile(const char* module_file, const char* target_path, int id);

// New texts (free) or null, as the system gives them (trailing line break included). Language 0
// asks the user's default; any other language falls back to US English, then the system's.
// charset (optional) receives the character set of the language that gave the text.
char* GetSystemMessageA(LANGID language, DWORD code, int* charset);
wchar_t* GetSystemMessageW(LANGID language, DWORD code, int* charset);

// New UTF-16 text (free) or null.
wchar_t* AnsiToWide(const char* text);

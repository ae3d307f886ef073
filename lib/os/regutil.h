// Registry values read into new buffers. 8-bit names; the caller passes an open or a root key.
#pragma once

#include <windows.h>

// At most 4 bytes into out; a value of another type than REG_DWORD gives 11.
DWORD RegReadDword(HKEY key, const char* name, DWORD* out);
// The value's type and size, and its data in a new buffer (free) when data is given. The buffer
// holds 4 zero bytes past the value, so that a string or multi-string value stored without its
// terminators still ends. An empty value gives null data and size 0. A type other than the
// expected one (unless 0) gives 11.
DWORD RegQueryValueAlloc(HKEY key, const char* name, DWORD expected_type, DWORD* type,
                         BYTE** data, DWORD* size);
HKEY RegOpenKeyRead(HKEY root, const char* sub_key, DWORD* error);
// New buffers (free) or null; size 0 on failure.
char* RegReadMultiStringA(HKEY root, const char* sub_key, const char* name, DWORD* size,
                          DWORD* error);
BYTE* RegReadBinaryA(HKEY root, const char* sub_key, const char* name, DWORD* size, DWORD* error);

/*
 * Reads registry values through the 8-bit API into buffers the caller frees. RegQueryValueAlloc
 * asks twice, first for type and size and then for the data. ReadTyped opens the sub key with
 * RegOpenKeyRead and then calls RegQueryValueAlloc. RegReadMultiStringA and RegReadBinaryA only
 * fix the expected type for ReadTyped. Size, type and error outs may be null and are written
 * through SetOut.
 */
#include "lib/os/regutil.h"

#include "lib/base/heapblock.h"
#include "lib/os/handles.h"

#include <cstdlib>

namespace {

void SetOut(DWORD* out, DWORD value) {
  if (out)
    *out = value;
}

BYTE* ReadTyped(HKEY root, const char* sub_key, const char* name, DWORD type, DWORD* size,
                DWORD* error) {
  // Cleared first, so every failure below leaves size 0.
  SetOut(size, 0);
  DWORD open_error = ERROR_SUCCESS;
  zerk::RegKey key(RegOpenKeyRead(root, sub_key, &open_error));
  if (!key) {
    SetOut(error, open_error);
    return nullptr;
  }
  BYTE* data = nullptr;
  DWORD got = 0;
  // The expected type is checked inside the call, so no type out is asked for.
  DWORD result = RegQueryValueAlloc(key.Get(), name, type, nullptr, &data, &got);
  SetOut(error, result);
  if (result != ERROR_SUCCESS)
    return nullptr;
  SetOut(size, got);
  return data;
}

}  // namespace

DWORD RegReadDword(HKEY key, const char* name, DWORD* out) {
  DWORD type = 0, size = sizeof(DWORD);
  // A value longer than four bytes fails in the query itself. The type is checked only after the
  // read, so a 4-byte value of another type is already in out when 11 comes back.
  DWORD error = ::RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(out), &size);
  if (error != ERROR_SUCCESS)
    return error;
  return type == REG_DWORD ? ERROR_SUCCESS : ERROR_BAD_FORMAT;
}

DWORD RegQueryValueAlloc(HKEY key, const char* name, DWORD expected_type, DWORD* type,
                         BYTE** data, DWORD* size) {
  DWORD value_type = 0, value_size = 0;
  DWORD error = ::RegQueryValueExA(key, name, nullptr, &value_type, nullptr, &value_size);
  if (error != ERROR_SUCCESS)
    return error;
  if (expected_type != 0 && expected_type != value_type)
    return ERROR_BAD_FORMAT;
  SetOut(type, value_type);
  SetOut(size, value_size);
  if (!data)
    return ERROR_SUCCESS;
  *data = nullptr;
  if (value_size == 0)
    return ERROR_SUCCESS;
  // Four zero bytes behind the value end a string or a multi-string of either width, even
  // when the value was stored without its own terminators.
  const DWORD kTerminator = 4;
  // For example, a 3-byte REG_SZ stored without its NUL gets a 7-byte zeroed buffer, so the text
  // ends at byte 3.
  zerk::HeapBlock<BYTE> buffer(static_cast<BYTE*>(calloc(value_size + kTerminator, 1)));
  if (!buffer)
    return ERROR_NO_SYSTEM_RESOURCES;
  DWORD read_size = value_size;
  error = ::RegQueryValueExA(key, name, nullptr, &value_type, buffer.get(), &read_size);
  // If the value grew between the two queries, this second query fails and no data is handed out.
  if (error != ERROR_SUCCESS)
    return error;
  SetOut(size, read_size);
  *data = buffer.release();
  return ERROR_SUCCESS;
}

HKEY RegOpenKeyRead(HKEY root, const char* sub_key, DWORD* error) {
  HKEY key = nullptr;
  DWORD result = ::RegOpenKeyExA(root, sub_key, 0, KEY_READ, &key);
  SetOut(error, result);
  return result == ERROR_SUCCESS ? key : nullptr;
}

char* RegReadMultiStringA(HKEY root, const char* sub_key, const char* name, DWORD* size,
                          DWORD* error) {
  return reinterpret_cast<char*>(ReadTyped(root, sub_key, name, REG_MULTI_SZ, size, error));
}

BYTE* RegReadBinaryA(HKEY root, const char* sub_key, const char* name, DWORD* size, DWORD* error) {
  return ReadTyped(root, sub_key, name, REG_BINARY, size, error);
}

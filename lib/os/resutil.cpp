/*
 * Looks up resources in a module and fetches the system's message texts. FindResourceData runs
 * find, load, size and lock in turn and stops at the first step that fails. GetBinresData and
 * ExtractBinresToFile apply it to the "BINRES" type; ExtractBinresToFile can also read another
 * module file mapped as data. SystemMessage chooses which languages to ask. The FetchMessage
 * overloads, picked by the type of a null third argument, copy the system's text into a malloc
 * buffer.
 */
#include "lib/os/resutil.h"

#include "lib/base/heapblock.h"
#include "lib/os/fileutil.h"
#include "lib/os/handles.h"
#include "lib/os/osentries.h"
#include "lib/os/osinfo.h"

#include <cstdlib>
#include <cstring>

namespace {

const DWORD kMessageFlags =
    FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;

char* FetchMessage(LANGID language, DWORD code, char*) {
  char* system_text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
  // through the buffer argument, hence &system_text. n counts characters without the terminator,
  // so the copy adds one.
  DWORD n = OsFormatMessageA(kMessageFlags, nullptr, code, language,
                             reinterpret_cast<char*>(&system_text), 0, nullptr);
  zerk::LocalMem owner(system_text);
  if (n == 0 || !system_text)
    return nullptr;
  char* text = static_cast<char*>(malloc(n + 1));
  if (text) {
    memcpy(text, system_text, n);
    text[n] = 0;
  }
  return text;
}

wchar_t* FetchMessage(LANGID language, DWORD code, wchar_t*) {
  wchar_t* system_text = nullptr;
  DWORD n = OsFormatMessageW(kMessageFlags, nullptr, code, language,
                             reinterpret_cast<wchar_t*>(&system_text), 0, nullptr);
  zerk::LocalMem owner(system_text);
  if (n == 0 || !system_text)
    return nullptr;
  wchar_t* text = static_cast<wchar_t*>(malloc((n + 1) * sizeof(wchar_t)));
  if (text) {
    memcpy(text, system_text, n * sizeof(wchar_t));
    text[n] = 0;
  }
  return text;
}

template <typename Char>
Char* SystemMessage(LANGID language, DWORD code, int* charset) {
  if (language == 0) {
    Char* text = FetchMessage(LANG_USER_DEFAULT, code, static_cast<Char*>(nullptr));
    if (charset)
      *charset = LcidToCharset(GetSystemLcid());
    return text;
  }
  // Tried in order, and a language equal to 1033 or to the system's is simply asked again. For
  // example, if 1049 fails and 1033 answers, charset becomes LcidToCharset(1033), which is
  // DEFAULT_CHARSET.
  const LANGID tries[] = {language, 1033, GetSystemLcid()};
  for (LANGID tried : tries) {
    Char* text = FetchMessage(tried, code, static_cast<Char*>(nullptr));
    if (text) {
      if (charset)
        *charset = LcidToCharset(tried);
      return text;
    }
  }
  return nullptr;
}

}  // namespace

const void* FindResourceData(HMODULE module, const char* type, int id, DWORD* size, DWORD* error) {
  *size = 0;
  HRSRC info = ::FindResourceA(module, MAKEINTRESOURCEA(id), type);
  HGLOBAL loaded = info ? ::LoadResource(module, info) : nullptr;
  // A zero size counts as failure, and GetLastError may then be 0; ExtractBinresToFile turns that
  // 0 into ERROR_RESOURCE_DATA_NOT_FOUND.
  DWORD bytes = loaded ? ::SizeofResource(module, info) : 0;
  const void* data = bytes ? ::LockResource(loaded) : nullptr;
  if (!data) {
    if (error)
      *error = ::GetLastError();
    return nullptr;
  }
  *size = bytes;
  if (error)
    *error = ERROR_SUCCESS;
  return data;
}

const void* GetBinresData(int id, DWORD* size) {
  return FindResourceData(nullptr, "BINRES", id, size, nullptr);
}

DWORD ExtractBinresToFile(const char* module_file, const char* target_path, int id) {
  zerk::Library module;
  if (module_file) {
    // Mapped as a data file, so none of its code runs. When module_file is null, module stays
    // empty and the lookup searches the program itself.
    module.Attach(::LoadLibraryExA(module_file, nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | DONT_RESOLVE_DLL_REFERENCES));
    if (!module)
      return ::GetLastError();
  }
  DWORD size = 0, error = ERROR_SUCCESS;
  const void* data = FindResourceData(module.Get(), "BINRES", id, &size, &error);
  if (!data)
    return error != ERROR_SUCCESS ? error : ERROR_RESOURCE_DATA_NOT_FOUND;
  // The write happens while module is still held, because data points into it.
  return WriteWholeFileA(target_path, data, size, FileGrant::kNone);
}

char* GetSystemMessageA(LANGID language, DWORD code, int* charset) {
  return SystemMessage<char>(language, code, charset);
}

wchar_t* GetSystemMessageW(LANGID language, DWORD code, int* charset) {
  return SystemMessage<wchar_t>(language, code, charset);
}

wchar_t* AnsiToWide(const char* text) {
  if (!text)
    return nullptr;
  // A length of -1 makes the count include the terminator, so n characters hold the whole text.
  int n = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 0)
    return nullptr;
  zerk::HeapBlock<wchar_t> wide(static_cast<wchar_t*>(malloc(n * sizeof(wchar_t))));
  if (!wide || ::MultiByteToWideChar(CP_ACP, 0, text, -1, wide.get(), n) <= 0)
    return nullptr;
  return wide.release();
}

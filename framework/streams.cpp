/*
 * Wraps module resources and ini files. FindResourceData finds a resource and returns a pointer to
 * its bytes and their size. TResourceStream reads those bytes in place through a clamped cursor,
 * and TPngImage calls FindResourceData directly. TIniFile goes through the Windows profile
 * functions, and before the first write it creates a missing file with a UTF-16 byte-order mark so
 * non-ANSI text survives.
 */
#include "framework/streams.h"

#include <cstring>

namespace fw {

bool FindResourceData(HINSTANCE instance, const wchar_t* name, const wchar_t* type, const void*& data, size_t& size) {
  HRSRC res = FindResourceW(instance, name, type);
  if (!res) return false;
  HGLOBAL mem = LoadResource(instance, res);
  if (!mem) return false;
  // LockResource returns a pointer into the loaded module, valid while the module stays loaded;
  // nothing is copied or freed here.
  data = LockResource(mem);
  size = SizeofResource(instance, res);
  return data != nullptr;
}

TResourceStream::TResourceStream(HINSTANCE instance, int id, const wchar_t* type) {
  Open(instance, MAKEINTRESOURCEW(id), type);
}

TResourceStream::TResourceStream(HINSTANCE instance, const wchar_t* name, const wchar_t* type) {
  Open(instance, name, type);
}

void TResourceStream::Open(HINSTANCE instance, const wchar_t* name, const wchar_t* type) {
  const void* data = nullptr;
  if (!FindResourceData(instance, name, type, data, size_)) {
    // Integer ids appear in the message as numbers, and string names as they are.
    std::wstring what = IS_INTRESOURCE(name) ? std::to_wstring(reinterpret_cast<uintptr_t>(name)) : name;
    throw EResNotFound(L"Resource " + what + L" not found");
  }
  data_ = static_cast<const uint8_t*>(data);
}

size_t TResourceStream::Read(void* buffer, size_t count) {
  // The count is clamped to what remains, so a read at the end returns 0 and pos_ never passes
  // size_.
  size_t n = count < size_ - pos_ ? count : size_ - pos_;
  memcpy(buffer, data_ + pos_, n);
  pos_ += n;
  return n;
}

std::wstring TIniFile::ReadString(const std::wstring& section, const std::wstring& key, const std::wstring& def) const {
  // Values are read into a 2048-character buffer; GetPrivateProfileStringW truncates longer
  // values, and the result is cut to the length it returns.
  std::wstring buffer(2048, L'\0');
  DWORD n = GetPrivateProfileStringW(section.c_str(), key.c_str(), def.c_str(), &buffer[0],
                                     static_cast<DWORD>(buffer.size()), path_.c_str());
  buffer.resize(n);
  return buffer;
}

// The profile functions keep a new file in the ANSI code page, which turns other characters into
// '?'; a file that starts with a UTF-16 byte-order mark is kept in UTF-16.
static void CreateUnicodeFile(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  // CREATE_NEW fails when the file already exists, so an existing file is never overwritten.
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(h, "\xFF\xFE", 2, &written, nullptr);
  CloseHandle(h);
}

void TIniFile::WriteString(const std::wstring& section, const std::wstring& key, const std::wstring& value) {
  // Only a missing file is created in UTF-16; an existing file keeps its encoding.
  if (GetFileAttributesW(path_.c_str()) == INVALID_FILE_ATTRIBUTES) CreateUnicodeFile(path_);
  if (!WritePrivateProfileStringW(section.c_str(), key.c_str(), value.c_str(), path_.c_str()))
    throw EIniFileException(L"Unable to write to " + path_);
}

int TIniFile::ReadInteger(const std::wstring& section, const std::wstring& key, int def) const {
  std::wstring text = ReadString(section, key, L"");
  if (text.empty()) return def;
  wchar_t* end = nullptr;
  long v = wcstol(text.c_str(), &end, 0);
  // Base 0 accepts decimal, 0x hex and leading-0 octal; any trailing character makes the whole
  // value invalid, so "12px" returns def.
  return (end && *end == 0) ? static_cast<int>(v) : def;
}

void TIniFile::WriteInteger(const std::wstring& section, const std::wstring& key, int value) {
  WriteString(section, key, std::to_wstring(value));
}

bool TIniFile::ValueExists(const std::wstring& section, const std::wstring& key) const {
  const wchar_t* marker = L"\x01\x02";
  // A present key returns its own text, so getting the marker default back counts as absent.
  return ReadString(section, key, marker) != marker;
}

void TIniFile::DeleteKey(const std::wstring& section, const std::wstring& key) {
  // A null value makes WritePrivateProfileStringW remove the key.
  if (!WritePrivateProfileStringW(section.c_str(), key.c_str(), nullptr, path_.c_str()))
    throw EIniFileException(L"Unable to write to " + path_);
}

}  // namespace fw

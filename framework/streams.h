// Resource streams and ini files.
#pragma once

#include "framework/fwbase.h"

namespace fw {

// Finds a resource of the module and returns its bytes; false when there is none.
bool FindResourceData(HINSTANCE instance, const wchar_t* name, const wchar_t* type, const void*& data, size_t& size);

class TStream {
 public:
  virtual ~TStream() = default;
  virtual size_t Size() const = 0;
  virtual size_t Position() const = 0;
  virtual void Seek(size_t position) = 0;
  virtual size_t Read(void* buffer, size_t count) = 0;
};

// The bytes of one resource, read-only. Throws EResNotFound when the module has no such resource.
class TResourceStream : public TStream {
 public:
  TResourceStream(HINSTANCE instance, int id, const wchar_t* type);
  TResourceStream(HINSTANCE instance, const wchar_t* name, const wchar_t* type);
  size_t Size() const override { return size_; }
  size_t Position() const override { return pos_; }
  void Seek(size_t position) override { pos_ = position < size_ ? position : size_; }
  size_t Read(void* buffer, size_t count) override;
  const void* Memory() const { return data_; }

 private:
  void Open(HINSTANCE instance, const wchar_t* name, const wchar_t* type);
  const uint8_t* data_ = nullptr;
  size_t size_ = 0, pos_ = 0;
};

// An ini file through the profile functions. Writes throw EIniFileException when they fail.
class TIniFile {
 public:
  explicit TIniFile(std::wstring path) : path_(std::move(path)) {}
  const std::wstring& FileName() const { return path_; }
  std::wstring ReadString(const std::wstring& section, const std::wstring& key, const std::wstring& def) const;
  void WriteString(const std::wstring& section, const std::wstring& key, const std::wstring& value);
  int ReadInteger(const std::wstring& section, const std::wstring& key, int def) const;
  void WriteInteger(const std::wstring& section, const std::wstring& key, int value);
  bool ValueExists(const std::wstring& section, const std::wstring& key) const;
  void DeleteKey(const std::wstring& section, const std::wstring& key);

 private:
  std::wstring path_;
};

}  // namespace fw

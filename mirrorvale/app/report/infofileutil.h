// The details report's line writer and the device-node blocks that several sections share.
// Lines are built as 8-bit texts widened byte by byte, with the system's UTF-16 names put in as
// they are; each line ends with CR LF. A line is bounded: what passes kDetailsLineChars is cut.
#pragma once

#include <windows.h>

#include <string>

constexpr size_t kDetailsLineChars = 1022;

// 8-bit text widened byte by byte, as the report writes it.
std::wstring WidenBytes(const std::string& text);
std::string Printf(const char* format, ...);

class DetailsFile {
public:
  explicit DetailsFile(HANDLE file) : file_(file) {}
  // The byte-order mark and every later write go through here; false once a write failed.
  bool WriteBytes(const void* data, DWORD length);
  // Parts of the current line.
  void Text(const std::string& text) { Wide(WidenBytes(text)); }
  void Wide(const std::wstring& text);
  // Ends the current line (CR LF).
  void End();
  void Line(const std::string& text)
  {
    Text(text);
    End();
  }
  void WideLine(const std::wstring& text)
  {
    Wide(text);
    End();
  }
  bool Ok() const { return ok_; }

private:
  HANDLE file_;
  std::wstring line_;
  bool ok_ = true;
};

std::string GuidText(const GUID& guid);
// Device-node block: the node line, its parent chain, its upper and lower filters.
void WriteDevNodeLine(DetailsFile& out, DWORD devInst);
void WriteDevNodeParents(DetailsFile& out, DWORD devInst);
void WriteDevNodeFilters(DetailsFile& out, DWORD devInst);
void WriteDevNodeBlock(DetailsFile& out, DWORD devInst);
// Class block: a node line for every started device of the class, and the class key's filters.
void WriteClassDevices(DetailsFile& out, const GUID& classGuid);
void WriteClassFilters(DetailsFile& out, const GUID& classGuid);
// "  %s" per string of a multi-string, joined by CR LF (no line end after the last).
std::string FormatFilterList(const char* multiString);

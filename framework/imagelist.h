// Image lists: our own (destroyed with the object) and the system's shared small-icon list.
#pragma once

#include "framework/fwbase.h"

#include <commctrl.h>

namespace fw {

class TImageList {
 public:
  TImageList(int width, int height);
  ~TImageList();
  TImageList(const TImageList&) = delete;
  TImageList& operator=(const TImageList&) = delete;
  HIMAGELIST Handle() const { return handle_; }
  int Count() const { return handle_ ? ImageList_GetImageCount(handle_) : 0; }
  // Adds a bitmap resource; the colour of its bottom-left pixel becomes transparent.
  int AddBitmapResource(HINSTANCE instance, int id);
  HIMAGELIST Release();  // the caller owns the list from now on

 private:
  HIMAGELIST handle_;
};

// The system's small-icon list, shared by every program: never destroyed.
HIMAGELIST SystemSmallIcons();
// Index of a path's small icon in that list (-1 when none).
int SystemIconIndex(const std::wstring& path, bool folderOpen = false);

}  // namespace fw

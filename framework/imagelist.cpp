/*
 * Wraps an owned image list of masked 24-bit images and queries the shell for the system
 * small-icon list and a path's index in it.
 */
#include "framework/imagelist.h"

#include "framework/graphics.h"

#include <shellapi.h>

namespace fw {

TImageList::TImageList(int width, int height)
    : handle_(ImageList_Create(width, height, ILC_COLOR24 | ILC_MASK, 4, 4)) {}

TImageList::~TImageList() {
  if (handle_) ImageList_Destroy(handle_);
}

HIMAGELIST TImageList::Release() {
  HIMAGELIST h = handle_;
  handle_ = nullptr;
  return h;
}

int TImageList::AddBitmapResource(HINSTANCE instance, int id) {
  TBitmap bitmap;
  // Fails with -1 when the list could not be created or the resource did not load.
  if (!handle_ || !bitmap.LoadFromResourceID(instance, id)) return -1;
  TColor key = bitmap.TransparentColor();
  HBITMAP copy = static_cast<HBITMAP>(CopyImage(bitmap.Handle(), IMAGE_BITMAP, 0, 0, 0));
  // The list keeps its own image, so the copy is deleted after adding.
  int index = ImageList_AddMasked(handle_, copy, key);
  DeleteObject(copy);
  return index;
}

HIMAGELIST SystemSmallIcons() {
  SHFILEINFOW info = {};
  return reinterpret_cast<HIMAGELIST>(
      SHGetFileInfoW(L"C:\\", 0, &info, sizeof(info), SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
}

int SystemIconIndex(const std::wstring& path, bool folderOpen) {
  SHFILEINFOW info = {};
  UINT flags = SHGFI_SYSICONINDEX | SHGFI_SMALLICON | (folderOpen ? SHGFI_OPENICON : 0);
  // -1 when the shell gives no information for the path.
  if (!SHGetFileInfoW(path.c_str(), 0, &info, sizeof(info), flags)) return -1;
  return info.iIcon;
}

}  // namespace fw

#include "clone/core/targetitem.h"

#include <windows.h>

#include "clone/core/sectorbuffer.h"

namespace {

struct TargetItem {
  TargetItem() { InitializeCriticalSection(&lock); }
  CRITICAL_SECTION lock;
  bool set = false;
  std::wstring path;
};

TargetItem& Item()
{
  static TargetItem item;
  return item;
}

class ItemLocked {
public:
  ItemLocked() { EnterCriticalSection(&Item().lock); }
  ~ItemLocked() { LeaveCriticalSection(&Item().lock); }
  ItemLocked(const ItemLocked&) = delete;
  ItemLocked& operator=(const ItemLocked&) = delete;
};

} // namespace

void SetTargetItemPath(const std::wstring& path)
{
  ItemLocked hold;
  Item().path = path;
  Item().set = true;
}

void ClearTargetItemPath()
{
  ItemLocked hold;
  Item().path.clear();
  Item().set = false;
}

std::wstring ShownClonePath()
{
  {
    ItemLocked hold;
    if (Item().set)
      return Item().path;
  }
  return CurrentClonePath();
}

#include "clone/core/targetitem.h"

#include <windows.h>

#include <new>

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
  // The copy is for the display only, and the writer threads that set it must not end the program
  // when it cannot be made: the item being read is shown instead.
  try {
    Item().path = path;
    Item().set = !path.empty();
  } catch (const std::bad_alloc&) {
    Item().set = false;
  }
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

#include "lib/base/zerkobject.h"

clZerkObjectList::~clZerkObjectList()
{
  DeleteAll();
}

// The lists are short (letters, disks, partitions, pages), so there is no tail pointer to keep right.
clZerkObject* clZerkObjectList::Tail() const
{
  clZerkObject* tail = head_;
  while (tail && tail->next_)
    tail = tail->next_;
  return tail;
}

void clZerkObjectList::Append(clZerkObject* member)
{
  if (!member)
    return;
  clZerkObject* tail = Tail();
  if (tail) {
    member->prev_ = tail;
    member->next_ = tail->next_;
    tail->next_ = member;
  } else {
    member->prev_ = nullptr;
    member->next_ = nullptr;
    head_ = member;
  }
}

void clZerkObjectList::Remove(clZerkObject* member)
{
  if (!member)
    return;
  if (member == head_) {
    head_ = member->next_;
    member->next_ = nullptr;
    if (head_)
      head_->prev_ = nullptr;
    return;
  }
  if (member->prev_) {
    member->prev_->next_ = member->next_;
    if (member->next_)
      member->next_->prev_ = member->prev_;
  }
  member->prev_ = nullptr;
  member->next_ = nullptr;
}

void clZerkObjectList::DeleteAll()
{
  while (head_) {
    clZerkObject* member = head_;
    head_ = member->next_;
    if (member->owner_ == this) {
      delete member;
    } else {
      // A member owned elsewhere outlives this list; it must not keep links into freed members,
      // or a later Remove would write through them.
      member->prev_ = nullptr;
      member->next_ = nullptr;
    }
  }
}

// Base object that can sit in one intrusive list, and the list that owns (deletes) its members.
#pragma once

#include <cstdint>

class clZerkObjectList;

class clZerkObject {
public:
  clZerkObject() = default;
  virtual ~clZerkObject() = default;
  clZerkObject(const clZerkObject&) = delete;
  clZerkObject& operator=(const clZerkObject&) = delete;

  // Unused slots kept so derived classes line up with the rest of the class family.
  virtual int Reserved1() { return 0; }
  virtual int Reserved2() { return 0; }

  bool IsList() const { return isList_ != 0; }
  clZerkObject* Prev() const { return prev_; }
  clZerkObject* Next() const { return next_; }

  // Linking and owning are separate: a list deletes only members whose owner is that list.
  clZerkObjectList* Owner() const { return owner_; }
  void SetOwner(clZerkObjectList* owner) { owner_ = owner; }

protected:
  uint8_t isList_ = 0;

private:
  friend class clZerkObjectList;
  clZerkObject* prev_ = nullptr;
  clZerkObject* next_ = nullptr;
  clZerkObjectList* owner_ = nullptr;
};

class clZerkObjectList : public clZerkObject {
public:
  clZerkObjectList() { isList_ = 1; }
  ~clZerkObjectList() override;

  // Links at the tail; never sets the owner. Null is ignored.
  void Append(clZerkObject* member);
  // Unlinks; never deletes and never clears the owner. Null is ignored.
  void Remove(clZerkObject* member);

  clZerkObject* First() const { return head_; }
  clZerkObject* Tail() const;

  // Deletes the members this list owns and empties the list.
  virtual void DeleteAll();

private:
  clZerkObject* head_ = nullptr;
};

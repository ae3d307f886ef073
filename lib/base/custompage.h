// One page of a program's main window, and the page list with its one active page.
#pragma once

#include "lib/base/zerkobject.h"

class clCustomPage : public clZerkObject {
public:
  // Builds the page's controls; false is a failure.
  virtual bool Create() { return true; }
  virtual void Show() {}
  virtual void Hide() {}
  // Fonts, character set and captions from the current language table.
  virtual void ApplyLanguage() {}
  // Positions the controls from the owner window's client size.
  virtual void Layout() {}
};

class clCustomPageList : public clZerkObjectList {
public:
  // Links the page, gives it to `owner`, creates it and leaves it hidden. A page whose Create
  // fails stays linked and owned, so it goes with the list.
  bool AddPage(clZerkObjectList* owner, clCustomPage* page);

  virtual bool OnCreate() { return true; }
  // Called once by the main form right after it made the list; false ends the program.
  virtual bool Create() { return OnCreate(); }
  // Re-applies the language to the active page, if any.
  virtual void ApplyLanguage();
  // Hides the active page and shows `page` (null: none). A call made from inside a page's own
  // operations during a switch fails and changes nothing.
  virtual bool SetActivePage(clCustomPage* page);

  clCustomPage* ActivePage() const { return activePage_; }
  bool IsSwitching() const { return switching_ != 0; }

private:
  clCustomPage* activePage_ = nullptr;
  uint8_t switching_ = 0;
};

/*
 * Keeps a list of pages with one active page. Adding a page links it, creates it and hides it.
 * Switching hides the old page before preparing and showing the new one.
 */
#include "lib/base/custompage.h"

bool clCustomPageList::AddPage(clZerkObjectList* owner, clCustomPage* page)
{
  if (!page)
    return false;
  Append(page);
  page->SetOwner(owner);
  if (!page->Create())
    return false;
  page->Hide();
  page->Layout();
  return true;
}

void clCustomPageList::ApplyLanguage()
{
  if (!activePage_)
    return;
  activePage_->ApplyLanguage();
  activePage_->Layout();
}

bool clCustomPageList::SetActivePage(clCustomPage* page)
{
  if (page == activePage_)
    return true;
  if (switching_)
    return false;
  switching_ = 1;
  if (activePage_)
    activePage_->Hide();
  activePage_ = page;
  if (page) {
    page->ApplyLanguage();
    page->Layout();
    page->Show();
  }
  switching_ = 0;
  return true;
}

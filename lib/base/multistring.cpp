#include "lib/base/multistring.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "lib/base/textutil.h"

size_t MultiStringCountA(const char* list)
{
  size_t count = 0;
  if (!list)
    return 0;
  for (const char* s = list; *s; s += strlen(s) + 1)
    count++;
  return count;
}

const char* MultiStringItemA(const char* list, size_t index)
{
  if (!list)
    return nullptr;
  for (const char* s = list; *s; s += strlen(s) + 1) {
    if (index-- == 0)
      return s;
  }
  return nullptr;
}

const wchar_t* MultiStringItemW(const wchar_t* list, size_t index)
{
  if (!list)
    return nullptr;
  for (const wchar_t* s = list; *s; s += wcslen(s) + 1) {
    if (index-- == 0)
      return s;
  }
  return nullptr;
}

size_t MultiStringSizeW(const wchar_t* list)
{
  if (!list)
    return 0;
  const wchar_t* s = list;
  while (*s)
    s += wcslen(s) + 1;
  return static_cast<size_t>(s - list) + 1;
}

ptrdiff_t MultiStringFindW(const wchar_t* list, const wchar_t* text, size_t* total)
{
  if (total)
    *total = 0;
  if (!list || !text)
    return -1;
  ptrdiff_t found = -1;
  const wchar_t* s = list;
  while (*s) {
    if (SameTextW(s, text))
      found = s - list;
    s += wcslen(s) + 1;
  }
  if (total)
    *total = static_cast<size_t>(s - list);
  return found;
}

wchar_t* MultiStringAddW(wchar_t* list, const wchar_t* text)
{
  // An empty string cannot be an entry: it would read as the end of the list.
  if (!text || !*text)
    return list;
  size_t total = 0;
  if (MultiStringFindW(list, text, &total) >= 0)
    return list;
  const size_t length = wcslen(text);
  wchar_t* grown = static_cast<wchar_t*>(malloc((total + length + 2) * sizeof(wchar_t)));
  if (!grown)
    return list;
  if (list)
    memcpy(grown, list, total * sizeof(wchar_t));
  memcpy(grown + total, text, (length + 1) * sizeof(wchar_t));
  grown[total + length + 1] = L'\0';
  free(list);
  return grown;
}

wchar_t* MultiStringJoinW(wchar_t* a, wchar_t* b)
{
  if (!a)
    return b;
  if (!b)
    return a;
  const size_t sizeA = MultiStringSizeW(a);
  const size_t sizeB = MultiStringSizeW(b);
  wchar_t* joined = static_cast<wchar_t*>(malloc((sizeA + sizeB - 1) * sizeof(wchar_t)));
  if (!joined)
    return nullptr;
  memcpy(joined, a, (sizeA - 1) * sizeof(wchar_t));
  memcpy(joined + sizeA - 1, b, sizeB * sizeof(wchar_t));
  free(a);
  free(b);
  return joined;
}

/*
 * Walks and builds NUL-separated string lists by stepping over each string's length plus its NUL
 * until an empty string marks the end. Counting, lookup and search only read the list. Adding and
 * joining allocate a new block, copy into it and free what they replace.
 */
#include "lib/base/multistring.h"

#include <cstdlib>
#include <cstring>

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

const WideChar* MultiStringItemW(const WideChar* list, size_t index)
{
  if (!list)
    return nullptr;
  for (const WideChar* s = list; *s; s += WideLength(s) + 1) {
    if (index-- == 0)
      return s;
  }
  return nullptr;
}

size_t MultiStringSizeW(const WideChar* list)
{
  if (!list)
    return 0;
  const WideChar* s = list;
  while (*s)
    s += WideLength(s) + 1;
  // For the list ab, cd, the walk stops at offset 6 on the final NUL, so the size is 7.
  return static_cast<size_t>(s - list) + 1;
}

ptrdiff_t MultiStringFindW(const WideChar* list, const WideChar* text, size_t* total)
{
  if (total)
    *total = 0;
  if (!list || !text)
    return -1;
  ptrdiff_t found = -1;
  const WideChar* s = list;
  while (*s) {
    // The search continues after a match, so the last equal string is reported and total always
    // covers the whole list.
    if (SameTextW(s, text))
      found = s - list;
    s += WideLength(s) + 1;
  }
  if (total)
    *total = static_cast<size_t>(s - list);
  return found;
}

WideChar* MultiStringAddW(WideChar* list, const WideChar* text)
{
  // An empty string cannot be an entry: it would read as the end of the list.
  if (!text || !*text)
    return list;
  size_t total = 0;
  if (MultiStringFindW(list, text, &total) >= 0)
    return list;
  const size_t length = WideLength(text);
  // Room for the old characters, the text, its NUL and the final NUL: adding c to the list ab
  // (total 3) takes 6 characters.
  WideChar* grown = static_cast<WideChar*>(malloc((total + length + 2) * sizeof(WideChar)));
  if (!grown)
    return list;
  if (list)
    memcpy(grown, list, total * sizeof(WideChar));
  memcpy(grown + total, text, (length + 1) * sizeof(WideChar));
  grown[total + length + 1] = WIDE('\0');
  free(list);
  return grown;
}

WideChar* MultiStringJoinW(WideChar* a, WideChar* b)
{
  if (!a)
    return b;
  if (!b)
    return a;
  const size_t sizeA = MultiStringSizeW(a);
  const size_t sizeB = MultiStringSizeW(b);
  // a's final NUL is dropped and b's is kept, so the new size is one less than the two sizes
  // added.
  WideChar* joined = static_cast<WideChar*>(malloc((sizeA + sizeB - 1) * sizeof(WideChar)));
  if (!joined)
    return nullptr;
  memcpy(joined, a, (sizeA - 1) * sizeof(WideChar));
  memcpy(joined + sizeA - 1, b, sizeB * sizeof(WideChar));
  free(a);
  free(b);
  return joined;
}

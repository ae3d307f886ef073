// MultiByteToWideChar for the native build: the OEM code page is 437, converted by iconv into
// UTF-16. Without room for the result it fails with 0, as Windows does.
#include <iconv.h>

#include <cstring>
#include <vector>

#include <windows.h>

int MultiByteToWideChar(UINT codePage, DWORD, const char* text, int bytes, WideChar* wide, int units)
{
  if (codePage != CP_OEMCP || bytes < 0 || units < 0)
    return 0;
  iconv_t cd = iconv_open("UTF-16LE", "CP437");
  if (cd == iconv_t(-1))
    return 0;
  std::vector<char> in(text, text + bytes), out(size_t(bytes) * 4 + 4);
  char* inp = in.data();
  char* outp = out.data();
  size_t inLeft = in.size(), outLeft = out.size();
  const size_t done = iconv(cd, &inp, &inLeft, &outp, &outLeft);
  iconv_close(cd);
  if (done == size_t(-1))
    return 0;
  const int n = int((out.size() - outLeft) / 2);
  if (n > units)
    return 0;
  for (int i = 0; i < n; ++i)
    wide[i] = WideChar(uint8_t(out[2 * i]) | uint8_t(out[2 * i + 1]) << 8);
  return n;
}

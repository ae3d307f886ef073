// FormatWideV for the native build: msvcrt's _vsnwprintf over char16_t. %s and %ls take UTF-16
// text, %hs and %S narrow text, %c a UTF-16 unit; numbers go through the C library's narrow
// formatting. A result longer than count is cut to count units without a NUL and gives -1.
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/base/widechar.h"

namespace {

// The text is padded with spaces to width, on the right when left-aligned and on the left
// otherwise. For example, width 5 with have 2 adds three spaces.
void Pad(WideString& out, size_t have, int width, bool left, const WideString& text)
{
  const size_t pad = width > 0 && size_t(width) > have ? size_t(width) - have : 0;
  if (!left)
    out.append(pad, u' ');
  out += text;
  if (left)
    out.append(pad, u' ');
}

} // namespace

int FormatWideV(WideChar* buffer, size_t count, const WideChar* format, va_list args)
{
  WideString out;
  for (const WideChar* f = format; *f; f++) {
    if (*f != u'%') {
      out += *f;
      continue;
    }
    std::string spec = "%";
    f++;
    bool left = false;
    // The flags are kept in the narrow spec for numeric conversions. Only '-' changes how strings
    // and characters are padded.
    while (*f == u'-' || *f == u'+' || *f == u' ' || *f == u'#' || *f == u'0') {
      left = left || *f == u'-';
      spec += char(*f++);
    }
    int width = -1, precision = -1;
    if (*f == u'*') {
      width = va_arg(args, int);
      // A negative '*' width means left alignment with its absolute value, as in printf.
      if (width < 0) {
        left = true;
        width = -width;
      }
      f++;
    } else {
      // With no digits, width stays 0, and 0 means no padding below.
      for (width = 0; *f >= u'0' && *f <= u'9'; f++)
        width = width * 10 + (*f - u'0');
    }
    if (*f == u'.') {
      f++;
      if (*f == u'*') {
        // A negative precision from the arguments counts as absent, because the later checks need
        // precision >= 0.
        precision = va_arg(args, int);
        f++;
      } else {
        for (precision = 0; *f >= u'0' && *f <= u'9'; f++)
          precision = precision * 10 + (*f - u'0');
      }
    }
    enum { kDefault, kShort, kLong, kLongLong } size = kDefault;
    // The prefixes I64, I32, ll, h, l and w are mapped to a size. I32 keeps the plain int size.
    if (f[0] == u'I' && f[1] == u'6' && f[2] == u'4') {
      size = kLongLong;
      f += 3;
    } else if (f[0] == u'I' && f[1] == u'3' && f[2] == u'2') {
      f += 3;
    } else if (f[0] == u'l' && f[1] == u'l') {
      size = kLongLong;
      f += 2;
    } else if (*f == u'h' || *f == u'l' || *f == u'w') {
      size = *f == u'h' ? kShort : kLong;
      f++;
    }
    const WideChar type = *f;
    // A format that ends right after '%' or a size prefix stops here, and the partial spec is
    // dropped.
    if (type == 0)
      break;
    if (type == u'%') {
      out += u'%';
    } else if (type == u's' || type == u'S') {
      WideString text;
      // The wide forms are %s, %ls, %ws and %lS; the narrow forms are %hs, %S and %hS. Narrow
      // bytes are widened one by one, so byte 0xE9 becomes U+00E9, with no code page involved.
      if ((type == u's' && size != kShort) || (type == u'S' && size == kLong)) {
        const WideChar* s = va_arg(args, const WideChar*);
        text = s ? s : u"(null)";
      } else {
        const char* s = va_arg(args, const char*);
        for (const char* p = s ? s : "(null)"; *p; p++)
          text += WideChar(static_cast<unsigned char>(*p));
      }
      if (precision >= 0 && text.size() > size_t(precision))
        text.resize(size_t(precision));
      Pad(out, text.size(), width, left, text);
    } else if (type == u'c' || type == u'C') {
      const WideString text(1, WideChar(va_arg(args, int)));
      Pad(out, 1, width, left, text);
    } else {
      // The narrow spec is rebuilt from the parsed parts so that snprintf reads the argument with
      // its real type. Output beyond 511 characters is cut.
      if (width > 0)
        spec += std::to_string(width);
      if (precision >= 0)
        spec += "." + std::to_string(precision);
      char narrow[512];
      const bool isFloat = type == u'f' || type == u'e' || type == u'E' || type == u'g' || type == u'G';
      if (isFloat) {
        spec += char(type);
        snprintf(narrow, sizeof narrow, spec.c_str(), va_arg(args, double));
      } else if (type == u'p') {
        spec += 'p';
        snprintf(narrow, sizeof narrow, spec.c_str(), va_arg(args, void*));
      } else {
        spec += size == kLongLong ? "ll" : size == kLong ? "l" : size == kShort ? "h" : "";
        spec += char(type);
        if (size == kLongLong)
          snprintf(narrow, sizeof narrow, spec.c_str(), va_arg(args, long long));
        else if (size == kLong)
          snprintf(narrow, sizeof narrow, spec.c_str(), va_arg(args, long));
        else
          snprintf(narrow, sizeof narrow, spec.c_str(), va_arg(args, int));
      }
      for (const char* p = narrow; *p; p++)
        out += WideChar(static_cast<unsigned char>(*p));
    }
  }
  if (out.size() > count) {
    memcpy(buffer, out.data(), count * sizeof(WideChar));
    return -1;
  }
  // The result fits here. A NUL is added when there is room; when the result is exactly count
  // units long, the units are copied without a NUL and the length is still returned.
  memcpy(buffer, out.c_str(), (out.size() < count ? out.size() + 1 : count) * sizeof(WideChar));
  return int(out.size());
}

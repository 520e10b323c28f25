// FormatMessageW over the built-in English system texts, with the insert
// sequences (%1..%99, %n, %%, ...) of a message definition, and the local
// heap that FORMAT_MESSAGE_ALLOCATE_BUFFER hands out.
#include <winbase.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <core/Utf.h>

#include "MessageTexts.h"

namespace {

bool LanguageKnown(DWORD lang) {
  DWORD primary = lang & 0x3FF;
  return primary == LANG_NEUTRAL || primary == 0x09 /* English */;
}

// No field can be wider than the longest message, 64K units.
constexpr int kMaxField = 0xFFFF;

// An insert's own printf-like format, the text between the two '!'.
struct InsertFormat {
  std::string flags;        // of "-+ #0"
  int width = 0;            // -1: the next insert gives it
  int precision = -2;       // -2: none; -1: the next insert gives it
  bool wide64 = false;      // ll, I64 (and I here): the whole DWORD_PTR
  bool half = false;        // h: 16 bits for a number, UTF-8 for a string
  char conv = 's';
};

bool ReadField(const char16_t*& p, const char16_t* end, int* value) {
  if (p < end && *p == u'*') {
    ++p;
    *value = -1;
    return true;
  }
  int n = 0;
  for (; p < end && *p >= u'0' && *p <= u'9'; ++p) {
    n = n * 10 + (*p - u'0');
    if (n > kMaxField) return false;
  }
  *value = n;
  return true;
}

// [flags][width][.precision][size]type and nothing else: the text is never
// handed to printf as it stands.
bool ParseInsertFormat(const char16_t* p, const char16_t* end, InsertFormat* f) {
  for (; p < end && std::u16string_view(u"-+ #0").find(*p) != std::u16string_view::npos; ++p)
    f->flags += static_cast<char>(*p);
  if (!ReadField(p, end, &f->width)) return false;
  if (p < end && *p == u'.') {
    ++p;
    if (!ReadField(p, end, &f->precision)) return false;
  }
  auto take = [&](std::u16string_view prefix) {
    if (static_cast<size_t>(end - p) < prefix.size() || std::u16string_view(p, prefix.size()) != prefix) return false;
    p += prefix.size();
    return true;
  };
  if (take(u"I64") || take(u"ll"))
    f->wide64 = true;
  else if (take(u"I32") || take(u"l") || take(u"w") || take(u"L")) {
  } else if (take(u"I"))
    f->wide64 = sizeof(DWORD_PTR) == 8;
  else if (take(u"h"))
    f->half = true;
  if (end - p != 1 || *p >= 0x80) return false;
  f->conv = static_cast<char>(*p);
  return std::string_view("diuxXocCsS").find(f->conv) != std::string_view::npos;
}

void Pad(std::u16string& out, std::u16string_view body, const InsertFormat& f, int width) {
  size_t pad = width > static_cast<int>(body.size()) ? width - body.size() : 0;
  if (f.flags.find('-') != std::string::npos)
    out.append(body).append(pad, u' ');
  else
    out.append(pad, f.flags.find('0') != std::string::npos ? u'0' : u' ').append(body);
}

// Appends insert n (1-based) in format f. A width or precision given by *
// comes before the value, so "%1!*.*s!" reads inserts 1, 2 and 3.
bool AppendInsert(std::u16string& out, const DWORD_PTR* args, int n, const InsertFormat& f) {
  int i = n - 1;
  int width = f.width, precision = f.precision;
  if (width == -1) {
    int w = static_cast<int>(args[i++]);
    if (w < 0 || w > kMaxField) return false;
    width = w;
  }
  if (precision == -1) {
    int pr = static_cast<int>(args[i++]);
    if (pr > kMaxField) return false;
    precision = pr < 0 ? -2 : pr;
  }
  DWORD_PTR v = args[i];
  if (f.conv == 's' || f.conv == 'S') {
    if (!v) return false;
    size_t limit = precision >= 0 ? static_cast<size_t>(precision) : SIZE_MAX;
    std::u16string utf16;
    std::u16string_view text;
    if (f.half) {
      utf16 = vcore::Utf8ToUtf16(reinterpret_cast<const char*>(v));
      text = utf16;
    } else {
      // Nothing past the precision is read: the text need not end there.
      const char16_t* w = reinterpret_cast<const char16_t*>(v);
      size_t len = 0;
      while (len < limit && w[len]) ++len;
      text = std::u16string_view(w, len);
    }
    if (text.size() > limit) text = text.substr(0, limit);
    Pad(out, text, f, width);
    return true;
  }
  if (f.conv == 'c' || f.conv == 'C') {
    // In the wide function %c is a WCHAR; %C and %hc a byte.
    char16_t ch = (f.half || f.conv == 'C') ? static_cast<unsigned char>(v) : static_cast<char16_t>(v);
    Pad(out, std::u16string_view(&ch, 1), f, width);
    return true;
  }
  // A number: the checked parts rebuilt into a format of this data model's sizes.
  std::string fmt = "%" + f.flags + "*.*ll" + f.conv;
  bool isSigned = f.conv == 'd' || f.conv == 'i';
  long long sv = f.wide64 ? static_cast<long long>(v) : f.half ? static_cast<short>(v) : static_cast<int>(v);
  unsigned long long uv = f.wide64 ? static_cast<unsigned long long>(v)
                          : f.half ? static_cast<unsigned short>(v)
                                   : static_cast<unsigned>(v);
  int prec = precision >= 0 ? precision : -1;  // a negative precision is none
  auto print = [&](char* buf, size_t size) {
    return isSigned ? snprintf(buf, size, fmt.c_str(), width, prec, sv) : snprintf(buf, size, fmt.c_str(), width, prec, uv);
  };
  int len = print(nullptr, 0);
  if (len < 0) return false;
  std::string digits(static_cast<size_t>(len) + 1, '\0');
  print(digits.data(), digits.size());
  for (int k = 0; k < len; ++k) out += static_cast<char16_t>(digits[k]);
  return true;
}

// Expands the insert sequences of text; false for an insert with no argument.
bool Expand(const char16_t* text, const DWORD_PTR* args, std::u16string& out) {
  for (const char16_t* p = text; *p; ++p) {
    if (*p != u'%') { out += *p; continue; }
    char16_t c = *++p;
    if (c == 0) break;
    if (c >= u'1' && c <= u'9') {
      int n = c - u'0';
      if (p[1] >= u'0' && p[1] <= u'9') n = n * 10 + (*++p - u'0');
      InsertFormat f;
      if (p[1] == u'!') {
        const char16_t* e = p + 2;
        while (*e && *e != u'!') ++e;
        if (*e != u'!' || !ParseInsertFormat(p + 2, e, &f)) return false;
        p = e;
      }
      if (!args || !AppendInsert(out, args, n, f)) return false;
      continue;
    }
    switch (c) {
      case u'0': return true;  // ends the message, without its line break
      case u'n': out += u"\r\n"; break;
      case u'r': out += u'\r'; break;
      case u't': out += u'\t'; break;
      case u'b': out += u' '; break;
      default: out += c; break;  // %% %. %! and "% " give the character itself
    }
  }
  return true;
}

// With FORMAT_MESSAGE_MAX_WIDTH_MASK the text's own line breaks are dropped.
std::u16string JoinLines(const std::u16string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == u'\r' && i + 1 < s.size() && s[i + 1] == u'\n') {
      ++i;
      if (i + 1 < s.size()) out += u' ';
      continue;
    }
    out += s[i];
  }
  return out;
}

}  // namespace

DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer,
                     DWORD nSize, void* Arguments) {
  if (!lpBuffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char16_t* text = nullptr;
  if (dwFlags & FORMAT_MESSAGE_FROM_STRING) {
    text = static_cast<const char16_t*>(lpSource);
    if (!text) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
  } else {
    if (!LanguageKnown(dwLanguageId)) {
      SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
      return 0;
    }
    if (dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) text = vcore::SystemMessageText(dwMessageId);
    if (!text) {
      SetLastError(ERROR_MR_MID_NOT_FOUND);
      return 0;
    }
  }

  // The width mask drops the line breaks of the text itself, before the
  // escapes are expanded: a hard-coded %n and what an insert carries stay.
  std::u16string definition = text;
  if ((dwFlags & FORMAT_MESSAGE_MAX_WIDTH_MASK) == FORMAT_MESSAGE_MAX_WIDTH_MASK) definition = JoinLines(definition);
  std::u16string out;
  if (dwFlags & FORMAT_MESSAGE_IGNORE_INSERTS) {
    out = definition;
  } else {
    // Only an argument array can be read here; a va_list* is not portable.
    const DWORD_PTR* args =
        (dwFlags & FORMAT_MESSAGE_ARGUMENT_ARRAY) ? static_cast<const DWORD_PTR*>(Arguments) : nullptr;
    if (!Expand(definition.c_str(), args, out)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
  }

  const size_t need = out.size() + 1;
  WCHAR* dest = lpBuffer;
  if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    size_t count = need > nSize ? need : nSize;
    dest = static_cast<WCHAR*>(LocalAlloc(LMEM_FIXED, count * sizeof(WCHAR)));
    if (!dest) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    *reinterpret_cast<LPWSTR*>(lpBuffer) = dest;
  } else if (need > nSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(dest, out.c_str(), need * sizeof(WCHAR));
  return static_cast<DWORD>(out.size());
}

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) {
  void* p = (uFlags & LMEM_ZEROINIT) ? calloc(1, uBytes ? uBytes : 1) : malloc(uBytes ? uBytes : 1);
  if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return p;
}

HLOCAL LocalFree(HLOCAL hMem) {
  free(hMem);
  return nullptr;
}

// FormatMessageW over the built-in English system texts, with the insert
// sequences (%1..%99, %n, %%, ...) of a message definition, and the local
// heap that FORMAT_MESSAGE_ALLOCATE_BUFFER hands out.
#include <winbase.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "MessageTexts.h"

namespace {

bool LanguageKnown(DWORD lang) {
  DWORD primary = lang & 0x3FF;
  return primary == LANG_NEUTRAL || primary == 0x09 /* English */;
}

// Appends insert n (1-based) formatted by spec (printf-like, without '%').
bool AppendInsert(std::u16string& out, const DWORD_PTR* args, int n, const std::string& spec) {
  DWORD_PTR v = args[n - 1];
  if (spec == "s" || spec == "ws" || spec == "S" || spec == "ls") {
    const char16_t* s = reinterpret_cast<const char16_t*>(v);
    if (!s) return false;
    out += s;
    return true;
  }
  char buf[64];
  std::string f = "%" + spec;
  char conv = spec.empty() ? 'd' : spec.back();
  switch (conv) {
    case 'd': case 'i': snprintf(buf, sizeof buf, f.c_str(), static_cast<int>(v)); break;
    case 'u': case 'x': case 'X': case 'o': snprintf(buf, sizeof buf, f.c_str(), static_cast<unsigned>(v)); break;
    case 'c': buf[0] = static_cast<char>(v); buf[1] = 0; break;
    default: return false;
  }
  for (const char* p = buf; *p; ++p) out += static_cast<char16_t>(*p);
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
      std::string spec = "s";
      if (p[1] == u'!') {
        const char16_t* e = p + 2;
        while (*e && *e != u'!') ++e;
        if (*e != u'!') return false;
        spec.clear();
        for (const char16_t* q = p + 2; q < e; ++q) spec += static_cast<char>(*q);
        p = e;
      }
      if (!args || !AppendInsert(out, args, n, spec)) return false;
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

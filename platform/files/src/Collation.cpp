// Per-code-unit upper-casing from the C.UTF-8 locale's simple case mapping,
// tabulated once, so sorting 10,000 names costs no locale calls.
#include <files/Collation.h>

#include <locale.h>
#include <wctype.h>

#include <array>
#include <memory>

namespace vfiles {
namespace {

const std::array<char16_t, 65536>& Table() {
  static const std::unique_ptr<std::array<char16_t, 65536>> table = [] {
    auto t = std::make_unique<std::array<char16_t, 65536>>();
    locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    for (unsigned c = 0; c < 65536; ++c) {
      char16_t up = static_cast<char16_t>(c);
      if (c >= 'a' && c <= 'z') up = static_cast<char16_t>(c - 32);
      else if (c >= 0x80 && (c < 0xD800 || c > 0xDFFF) && loc) {
        wint_t u = towupper_l(static_cast<wint_t>(c), loc);
        if (u < 0x10000) up = static_cast<char16_t>(u);
      }
      (*t)[c] = up;
    }
    if (loc) freelocale(loc);
    return t;
  }();
  return *table;
}

}  // namespace

char16_t UpperUnit(char16_t c) { return Table()[c]; }

int CompareSearchOrder(std::u16string_view a, std::u16string_view b) {
  const auto& t = Table();
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    char16_t x = t[a[i]], y = t[b[i]];
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

bool HasWildcards(std::u16string_view p) { return p.find_first_of(u"*?") != std::u16string_view::npos; }

bool MatchPattern(std::u16string_view p, std::u16string_view s, bool caseSensitive) {
  if (p == u"*" || p == u"*.*") return true;
  const auto& table = Table();
  auto t = [&](char16_t c) { return caseSensitive ? c : table[c]; };
  // Iterative glob with one backtrack point: linear for the patterns searches use.
  size_t pi = 0, si = 0, star = std::u16string_view::npos, mark = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == u'?' || (p[pi] != u'*' && t(p[pi]) == t(s[si])))) {
      ++pi;
      ++si;
    } else if (pi < p.size() && p[pi] == u'*') {
      star = pi++;
      mark = si;
    } else if (star != std::u16string_view::npos) {
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == u'*') ++pi;
  return pi == p.size();
}

}  // namespace vfiles

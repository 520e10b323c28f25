// The lossless name mapping. Decoding accepts only strict UTF-8 (no
// overlongs, no encoded surrogates); the one valid sequence that would not
// survive the round trip, U+F05C itself, travels as escaped bytes.
#include <files/PathMap.h>

#include <core/Utf.h>

#include <limits.h>
#include <winerror.h>

#include <vector>

namespace vfiles {
namespace {

constexpr char16_t kBackslashStandIn = 0xF05C;

bool IsSep(char16_t c) { return c == u'\\' || c == u'/'; }

}  // namespace

bool MapName(std::u16string_view name, std::string* bytes) {
  bytes->clear();
  for (size_t i = 0; i < name.size(); ++i) {
    char16_t c = name[i];
    if (c == 0) return false;
    if (c == kBackslashStandIn) {
      bytes->push_back('\\');
    } else if (c >= 0xDC80 && c <= 0xDCFF) {
      bytes->push_back(static_cast<char>(c - 0xDC00));
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
               name[i + 1] <= 0xDFFF) {
      vcore::AppendUtf8(bytes, 0x10000 + ((c - 0xD800) << 10) + (name[i + 1] - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return false;
    } else {
      vcore::AppendUtf8(bytes, c);
    }
  }
  return true;
}

std::u16string NameFromPosix(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) {  // most names are ASCII: a unit per byte, the backslash as its stand-in
      out.push_back(lead == '\\' ? kBackslashStandIn : static_cast<char16_t>(lead));
      ++i;
      continue;
    }
    char32_t cp;
    size_t len = vcore::DecodeUtf8At(s, i, &cp);
    if (len == 0 || cp == kBackslashStandIn) {
      // Not mappable as text: each byte on its own.
      size_t n = len ? len : 1;
      for (size_t k = 0; k < n; ++k) {
        unsigned char b = static_cast<unsigned char>(s[i + k]);
        out.push_back(static_cast<char16_t>(0xDC00 + b));
      }
      i += n;
      continue;
    }
    if (cp == '\\') out.push_back(kBackslashStandIn);
    else vcore::AppendUtf16(&out, cp);
    i += len;
  }
  return out;
}

DWORD MapPath(std::u16string_view win, std::string* posix) {
  posix->clear();
  if (win.empty() || !IsSep(win[0])) return ERROR_PATH_NOT_FOUND;
  // Built in place: ".." takes back the last component written; a bad name leaves it empty.
  auto fail = [posix](DWORD e) {
    posix->clear();
    return e;
  };
  std::string bytes;
  size_t i = 0;
  while (i < win.size()) {
    while (i < win.size() && IsSep(win[i])) ++i;
    size_t start = i;
    while (i < win.size() && !IsSep(win[i])) ++i;
    if (i == start) break;
    std::u16string_view comp = win.substr(start, i - start);
    if (comp == u".") continue;
    if (comp == u"..") {
      if (!posix->empty()) posix->resize(posix->rfind('/'));
      continue;
    }
    if (!MapName(comp, &bytes)) return fail(ERROR_INVALID_NAME);
    if (bytes.size() > NAME_MAX) return fail(ERROR_FILENAME_EXCED_RANGE);
    posix->push_back('/');
    posix->append(bytes);
  }
  if (posix->empty()) {
    posix->assign(1, '/');
    return 0;
  }
  if (posix->size() >= PATH_MAX) return ERROR_FILENAME_EXCED_RANGE;
  return 0;
}

std::u16string PathFromPosix(std::string_view path) {
  std::u16string out;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    if (i == start) break;
    out.push_back(u'/');
    out += NameFromPosix(path.substr(start, i - start));
  }
  if (out.empty()) out.assign(1, u'/');
  return out;
}

bool SplitParent(const std::string& path, std::string* dir, std::string* name) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 >= path.size()) return false;
  *dir = slash == 0 ? "/" : path.substr(0, slash);
  *name = path.substr(slash + 1);
  return true;
}

}  // namespace vfiles

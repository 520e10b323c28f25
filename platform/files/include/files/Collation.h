// The search order of directory listings: names compared after simple
// per-code-unit upper-casing, ties broken ordinally, as NTFS orders its index.
#pragma once
#include <string>
#include <string_view>

namespace vfiles {

char16_t UpperUnit(char16_t c);
// <0, 0, >0.
int CompareSearchOrder(std::u16string_view a, std::u16string_view b);
// Windows wildcards `*` and `?`, case-insensitive per code unit unless asked
// otherwise (FIND_FIRST_EX_CASE_SENSITIVE); "*.*" matches every name.
bool MatchPattern(std::u16string_view pattern, std::u16string_view name, bool caseSensitive = false);
bool HasWildcards(std::u16string_view pattern);

}  // namespace vfiles

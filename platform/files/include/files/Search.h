// The one search machinery behind FindFirstFileExW and the transacted search:
// a snapshot of the whole folder is taken at the first call, filtered by the
// pattern and ordered by the search order, so no descriptor outlives it.
#pragma once
#include <fileapi.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vfiles {

// Splits "dir\pattern" into the folder's POSIX path and the name pattern.
DWORD ParseSearchPattern(LPCWSTR pattern, std::string* dir, std::u16string* namePattern);
// 0 when the search arguments are ones this platform supports, else the Win32 error.
DWORD CheckSearchArguments(FINDEX_INFO_LEVELS level, FINDEX_SEARCH_OPS op, LPVOID filter, DWORD flags);
// Every name in the open folder, "." and ".." excluded; 0 or a Win32 error.
DWORD ReadNames(int dirfd, std::vector<std::string>* names);
// Whether name is one a commit gives an entry for a while (".varnel-txn-",
// 32 hex digits, "-" and its kind, perhaps ".<n>"), which no listing shows;
// *kind is 'h', 'n' or 'j' (the commit's journal in that folder).
bool IsCommitTempName(std::string_view name, char* kind);
void FillFindData(const struct stat& st, const std::u16string& name, WIN32_FIND_DATAW* out);
// The attribute record of GetFileAttributesEx, taken from an entry's find data.
void AttributeDataFrom(const WIN32_FIND_DATAW& fd, WIN32_FILE_ATTRIBUTE_DATA* out);
DWORD AttributesOf(const struct stat& st);
FILETIME ToFileTime(const struct timespec& ts);

// A search's entries, kept compact: a WIN32_FIND_DATAW is nearly 600 bytes and
// a folder may hold 100,000 entries, so records are made only as they are handed out.
class FindList {
 public:
  // The entry for st under name (cut to MAX_PATH - 1 units, as a record holds it).
  void Add(const struct stat& st, std::u16string_view name);
  void Reserve(size_t n);
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::u16string_view Name(size_t i) const { return std::u16string_view(names_).substr(entries_[i].nameAt, entries_[i].nameLen); }
  void Get(size_t i, WIN32_FIND_DATAW* out) const;
  // Hints that entry i's record, or its name (whose place the record holds), is read soon.
  void PrefetchRecord(size_t i) const { __builtin_prefetch(&entries_[i]); }
  void PrefetchName(size_t i) const { __builtin_prefetch(names_.data() + entries_[i].nameAt); }

 private:
  struct Entry {
    DWORD attributes, sizeHigh, sizeLow;
    FILETIME creation, access, write;
    uint32_t nameAt, nameLen;
  };
  std::vector<Entry> entries_;
  std::u16string names_;  // every name, one after another
};

// Adds "." and ".." for the folder dir (not for the root) to entries.
void AddDotEntries(int dirfd, const std::string& dir, FindList* entries);
// The indices picked of entries in the search order: "." and ".." first, then
// by CompareSearchOrder.
std::vector<uint32_t> SearchOrder(const FindList& entries, const std::vector<uint32_t>& picked);
// Filters entries by namePattern, orders them ("." and ".." first), and opens the
// search handle, copying the first entry to out; INVALID_HANDLE_VALUE and
// ERROR_FILE_NOT_FOUND when nothing matches. flags are the search's additional flags.
HANDLE FinishSearch(FindList entries, const std::u16string& namePattern, WIN32_FIND_DATAW* out, DWORD flags);

}  // namespace vfiles

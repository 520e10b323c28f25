// Folder snapshots for the searches, and FindFirstFileExW / FindNextFileW /
// FindClose over them. The whole folder is read at the first call and the
// descriptor closed before it returns.
#include <files/Search.h>

#include <errno.h>
#include <fcntl.h>
#include <winbase.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include <core/Handles.h>
#include <files/Collation.h>
#include <files/Errors.h>
#include <files/Guard.h>
#include <files/PathMap.h>
#include <files/Sys.h>

namespace vfiles {
namespace {

class FindObject : public vcore::KernelObject {
 public:
  FindObject(FindList e, std::vector<uint32_t> o) : entries(std::move(e)), order(std::move(o)) {}
  const char* TypeName() const override { return "Find"; }
  // The entries stay where they were read; order says which come, and when.
  FindList entries;
  std::vector<uint32_t> order;
  size_t next = 1;
};

struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

int Rank(std::u16string_view name) {
  if (name == u".") return 0;
  if (name == u"..") return 1;
  return 2;
}

}  // namespace

FILETIME ToFileTime(const struct timespec& ts) {
  // 100 ns intervals since 1601-01-01.
  int64_t v = (static_cast<int64_t>(ts.tv_sec) + 11644473600LL) * 10000000LL + ts.tv_nsec / 100;
  if (v < 0) v = 0;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(v & 0xFFFFFFFF);
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(v) >> 32);
  return ft;
}

DWORD AttributesOf(const struct stat& st) {
  DWORD a = 0;
  if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  else if (S_ISLNK(st.st_mode)) a |= FILE_ATTRIBUTE_REPARSE_POINT;
  else a |= FILE_ATTRIBUTE_ARCHIVE;
  if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  return a;
}

void AttributeDataFrom(const WIN32_FIND_DATAW& fd, WIN32_FILE_ATTRIBUTE_DATA* out) {
  out->dwFileAttributes = fd.dwFileAttributes;
  out->ftCreationTime = fd.ftCreationTime;
  out->ftLastAccessTime = fd.ftLastAccessTime;
  out->ftLastWriteTime = fd.ftLastWriteTime;
  out->nFileSizeHigh = fd.nFileSizeHigh;
  out->nFileSizeLow = fd.nFileSizeLow;
}

void FillFindData(const struct stat& st, const std::u16string& name, WIN32_FIND_DATAW* out) {
  memset(out, 0, sizeof *out);
  out->dwFileAttributes = AttributesOf(st);
  out->ftCreationTime = ToFileTime(st.st_ctim);
  out->ftLastAccessTime = ToFileTime(st.st_atim);
  out->ftLastWriteTime = ToFileTime(st.st_mtim);
  if (!S_ISDIR(st.st_mode)) {
    uint64_t size = static_cast<uint64_t>(st.st_size);
    out->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    out->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFF);
  }
  size_t n = std::min(name.size(), static_cast<size_t>(MAX_PATH - 1));
  memcpy(out->cFileName, name.data(), n * sizeof(char16_t));
}

void FindList::Add(const struct stat& st, std::u16string_view name) {
  Entry e;
  e.attributes = AttributesOf(st);
  e.creation = ToFileTime(st.st_ctim);
  e.access = ToFileTime(st.st_atim);
  e.write = ToFileTime(st.st_mtim);
  uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  e.sizeHigh = static_cast<DWORD>(size >> 32);
  e.sizeLow = static_cast<DWORD>(size & 0xFFFFFFFF);
  name = name.substr(0, MAX_PATH - 1);
  e.nameAt = static_cast<uint32_t>(names_.size());
  e.nameLen = static_cast<uint32_t>(name.size());
  names_.append(name);
  entries_.push_back(e);
}

void FindList::Reserve(size_t n) {
  entries_.reserve(n);
  names_.reserve(n * 12);
}

void FindList::Get(size_t i, WIN32_FIND_DATAW* out) const {
  const Entry& e = entries_[i];
  memset(out, 0, sizeof *out);
  out->dwFileAttributes = e.attributes;
  out->ftCreationTime = e.creation;
  out->ftLastAccessTime = e.access;
  out->ftLastWriteTime = e.write;
  out->nFileSizeHigh = e.sizeHigh;
  out->nFileSizeLow = e.sizeLow;
  memcpy(out->cFileName, names_.data() + e.nameAt, e.nameLen * sizeof(char16_t));
}

DWORD ParseSearchPattern(LPCWSTR pattern, std::string* dir, std::u16string* namePattern) {
  if (!pattern) return ERROR_INVALID_PARAMETER;
  std::u16string_view p(pattern);
  size_t sep = p.find_last_of(u"\\/");
  if (sep == std::u16string_view::npos) return ERROR_PATH_NOT_FOUND;
  *namePattern = std::u16string(p.substr(sep + 1));
  if (namePattern->empty()) return ERROR_FILE_NOT_FOUND;
  std::u16string_view d = p.substr(0, sep + 1);
  return MapPath(d, dir);
}

DWORD CheckSearchArguments(FINDEX_INFO_LEVELS level, FINDEX_SEARCH_OPS op, LPVOID filter, DWORD flags) {
  if (level != FindExInfoStandard && level != FindExInfoBasic) return ERROR_INVALID_PARAMETER;
  // Documented: a filtering the file system lacks (devices; folders are only advisory) is not supported.
  if (op == FindExSearchLimitToDevices) return ERROR_NOT_SUPPORTED;
  if (op != FindExSearchNameMatch && op != FindExSearchLimitToDirectories) return ERROR_INVALID_PARAMETER;
  if (filter) return ERROR_INVALID_PARAMETER;
  if (flags & ~static_cast<DWORD>(FIND_FIRST_EX_CASE_SENSITIVE | FIND_FIRST_EX_LARGE_FETCH))
    return ERROR_INVALID_PARAMETER;
  return 0;
}

DWORD ReadNames(int dirfd, std::vector<std::string>* names) {
  alignas(8) char buf[32768];
  for (;;) {
    ssize_t n = vsys::GetDents(dirfd, buf, sizeof buf);
    if (n < 0) return ErrnoToWin32(errno);
    if (n == 0) return 0;
    for (ssize_t off = 0; off < n;) {
      auto* d = reinterpret_cast<LinuxDirent64*>(buf + off);
      off += d->d_reclen;
      if (strcmp(d->d_name, ".") == 0 || strcmp(d->d_name, "..") == 0) continue;
      names->emplace_back(d->d_name);
    }
  }
}

bool IsCommitTempName(std::string_view name, char* kind) {
  constexpr std::string_view prefix = ".varnel-txn-";
  constexpr size_t hex = 32, at = prefix.size() + hex;
  if (name.size() < at + 2 || name.substr(0, prefix.size()) != prefix || name[at] != '-') return false;
  for (size_t i = prefix.size(); i < at; ++i)
    if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'))) return false;
  char k = name[at + 1];
  if (k != 'h' && k != 'n' && k != 'j') return false;
  std::string_view rest = name.substr(at + 2);
  if (!rest.empty()) {
    if (rest.size() < 2 || rest[0] != '.') return false;
    for (char c : rest.substr(1))
      if (c < '0' || c > '9') return false;
  }
  *kind = k;
  return true;
}

void AddDotEntries(int dirfd, const std::string& dir, FindList* entries) {
  if (dir == "/") return;  // a root has no "." and "..", as on Windows
  struct stat st;
  if (vsys::Fstat(dirfd, &st) == 0) entries->Add(st, u".");
  if (vsys::FstatAt(dirfd, "..", &st, 0) == 0) entries->Add(st, u"..");
}

namespace {

using Keyed = std::pair<uint64_t, uint32_t>;  // four upper-cased units, the entry

// Sorts [b, e), whose names agree, upper-cased, on their first `depth` units:
// past what they all still share, four units at a time make a key, and only
// the names whose keys are equal are looked at again, further on. A unit never
// upper-cases to 0, so a name that ends sorts before the ones that go on.
void SortFrom(const FindList& entries, Keyed* b, Keyed* e, size_t depth) {
  std::u16string_view first = entries.Name(b->second);
  size_t common = first.size();
  for (Keyed* k = b + 1; k < e && common > depth; ++k) {
    std::u16string_view n = entries.Name(k->second);
    size_t j = depth, end = std::min(common, n.size());
    while (j < end && UpperUnit(n[j]) == UpperUnit(first[j])) ++j;
    common = j;
  }
  depth = common;
  for (Keyed* k = b; k < e; ++k) {
    std::u16string_view n = entries.Name(k->second);
    k->first = 0;
    for (size_t j = depth; j < depth + 4; ++j) k->first = (k->first << 16) | (j < n.size() ? UpperUnit(n[j]) : 0);
  }
  std::sort(b, e, [](const Keyed& x, const Keyed& y) { return x.first < y.first; });
  for (Keyed* run = b; run < e;) {
    Keyed* end = run + 1;
    while (end < e && end->first == run->first) ++end;
    if (end - run > 1) {
      if ((run->first & 0xFFFF) == 0)  // the names end here alike: the ordinal order decides
        std::sort(run, end, [&](const Keyed& x, const Keyed& y) { return entries.Name(x.second) < entries.Name(y.second); });
      else
        SortFrom(entries, run, end, depth + 4);
    }
    run = end;
  }
}

}  // namespace

std::vector<uint32_t> SearchOrder(const FindList& entries, const std::vector<uint32_t>& picked) {
  // "." and ".." lead; the rest is sorted on keys, not by comparing names:
  // CompareSearchOrder's order, in a fraction of its reads of names and table.
  std::vector<uint32_t> order;
  order.reserve(picked.size());
  std::vector<Keyed> keyed;
  keyed.reserve(picked.size());
  for (int rank = 0; rank < 2; ++rank)
    for (uint32_t i : picked)
      if (Rank(entries.Name(i)) == rank) order.push_back(i);
  for (uint32_t i : picked)
    if (Rank(entries.Name(i)) == 2) keyed.emplace_back(0, i);
  if (!keyed.empty()) SortFrom(entries, keyed.data(), keyed.data() + keyed.size(), 0);
  for (const auto& k : keyed) order.push_back(k.second);
  return order;
}

HANDLE FinishSearch(FindList entries, const std::u16string& namePattern, WIN32_FIND_DATAW* out, DWORD flags) {
  const bool caseSensitive = flags & FIND_FIRST_EX_CASE_SENSITIVE;
  std::vector<uint32_t> picked;
  picked.reserve(entries.size());
  for (uint32_t i = 0; i < entries.size(); ++i)
    if (MatchPattern(namePattern, entries.Name(i), caseSensitive)) picked.push_back(i);
  if (picked.empty()) return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
  std::vector<uint32_t> order = SearchOrder(entries, picked);
  entries.Get(order[0], out);
  HANDLE h = vcore::InsertHandle(std::make_shared<FindObject>(std::move(entries), std::move(order)));
  SetLastError(ERROR_SUCCESS);
  return h;
}

}  // namespace vfiles

using namespace vfiles;

HANDLE WINAPI FindFirstFileExW(LPCWSTR lpFileName, FINDEX_INFO_LEVELS fInfoLevelId, LPVOID lpFindFileData,
                               FINDEX_SEARCH_OPS fSearchOp, LPVOID lpSearchFilter, DWORD dwAdditionalFlags) {
  if (DWORD e = CheckSearchArguments(fInfoLevelId, fSearchOp, lpSearchFilter, dwAdditionalFlags))
    return Fail(e, INVALID_HANDLE_VALUE);
  if (!lpFindFileData) return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  std::string dir;
  std::u16string pattern;
  if (DWORD e = ParseSearchPattern(lpFileName, &dir, &pattern)) return Fail(e, INVALID_HANDLE_VALUE);
  FindList entries;
  // A journal met once: its entries are put back and the folder read again.
  for (int pass = 0; pass < 2; ++pass) {
    bool journal = false;
    DWORD e = ReadUnchanged(dir, [&]() -> DWORD {
      entries = FindList();
      journal = false;
      int fd = vsys::Open(dir.c_str(), O_RDONLY | O_DIRECTORY);
      if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrnoToWin32(errno);
      std::vector<std::string> names;
      DWORD e = ReadNames(fd, &names);
      if (e == 0) {
        AddDotEntries(fd, dir, &entries);
        entries.Reserve(entries.size() + names.size());
        struct stat st;
        char kind;
        for (const auto& n : names) {
          if (IsCommitTempName(n, &kind)) {
            journal = journal || kind == 'j';
            continue;
          }
          if (vsys::FstatAt(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
          entries.Add(st, NameFromPosix(n));
        }
      }
      vsys::Close(fd);
      return e;
    });
    if (e) return Fail(e, INVALID_HANDLE_VALUE);
    NamespaceGuard* guard = InstalledGuard();
    if (!journal || !guard || pass == 1 || !guard->SetAsideFound(dir)) break;
  }
  return FinishSearch(std::move(entries), pattern, static_cast<WIN32_FIND_DATAW*>(lpFindFileData),
                      dwAdditionalFlags);
}

HANDLE WINAPI FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
  return FindFirstFileExW(lpFileName, FindExInfoStandard, lpFindFileData, FindExSearchNameMatch, nullptr, 0);
}

BOOL WINAPI FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
  auto f = vcore::LookupHandleAs<FindObject>(hFindFile);
  if (!f || !lpFindFileData) return Fail(f ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE, FALSE);
  if (f->next >= f->order.size()) return Fail(ERROR_NO_MORE_FILES, FALSE);
  // Entries come in the search order, not where they lie: in a large folder each
  // call would wait for memory, so the records and names of later calls are fetched ahead.
  const size_t n = f->order.size();
  if (f->next + 16 < n) f->entries.PrefetchRecord(f->order[f->next + 16]);
  if (f->next + 8 < n) f->entries.PrefetchName(f->order[f->next + 8]);
  f->entries.Get(f->order[f->next++], lpFindFileData);
  return TRUE;
}

BOOL WINAPI FindClose(HANDLE hFindFile) {
  if (!vcore::LookupHandleAs<FindObject>(hFindFile) || !vcore::RemoveHandle(hFindFile))
    return Fail(ERROR_INVALID_HANDLE, FALSE);
  return TRUE;
}

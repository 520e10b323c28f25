// Resolving names and listing folders through a transaction.
#include "View.h"

#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <winerror.h>

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <files/Errors.h>
#include <files/PathMap.h>
#include <files/Search.h>
#include <files/Sys.h>

namespace vktm {
namespace {

// Stats the committed entry a moved row brings, found by its source row:
// known is searched first (rows already read under the same hold of the folder
// open at knownFd, where such a source is looked at by name), then the store.
bool StatSource(Store& s, const Row& moved, struct stat* st, const std::unordered_map<int64_t, const Row*>* known = nullptr,
                int knownFd = -1) {
  if (known) {
    auto it = known->find(moved.srcRow);
    if (it != known->end()) {
      if (vsys::FstatAt(knownFd, it->second->name.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) return false;
      return static_cast<int64_t>(st->st_ino) == moved.srcIno;
    }
  }
  Row src;
  if (!s.RowById(moved.srcRow, &src)) return false;
  std::string path = src.dirpath == "/" ? "/" + src.name : src.dirpath + "/" + src.name;
  if (vsys::FstatAt(AT_FDCWD, path.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return static_cast<int64_t>(st->st_ino) == moved.srcIno;
}

// What a new file or folder of the transaction looks like: empty, made at its row's time.
struct stat Synthetic(const Row& r) {
  struct stat st {};
  st.st_mode = (r.newKind == kNewDir ? S_IFDIR : S_IFREG) | 0755;
  st.st_ctim.tv_sec = st.st_mtim.tv_sec = st.st_atim.tv_sec = r.ctimeNs / 1000000000;
  st.st_ctim.tv_nsec = st.st_mtim.tv_nsec = st.st_atim.tv_nsec = r.ctimeNs % 1000000000;
  return st;
}

}  // namespace

Place::~Place() {
  if (borrowedDirfd) Store::Get().lastFolder().Release();
  else if (dirfd >= 0) vsys::Close(dirfd);
}

DWORD ResolveFolder(Store& s, int64_t txn, const std::string& dirpath, int* dirfd, std::string* dirkey, dev_t* dev,
                    bool* borrowed) {
  // Only folders the transaction changed can stand in the way; most have none.
  if (s.HasFolderRows(txn)) {
    std::string prefix;
    size_t i = 1;
    while (i <= dirpath.size() && dirpath != "/") {
      size_t end = dirpath.find('/', i);
      if (end == std::string::npos) end = dirpath.size();
      std::string parent = prefix.empty() ? "/" : prefix;
      std::string comp = dirpath.substr(i, end - i);
      struct stat st;
      Row r;
      // Only a name the transaction changed can stand in the way: the others need no look at their folder.
      if (s.ChangesName(txn, comp) && vsys::FstatAt(AT_FDCWD, parent.c_str(), &st, 0) == 0 &&
          s.FindRow(txn, DirKey(st.st_dev, st.st_ino), comp, &r) && (r.hides || r.newKind != kNothing))
        return (r.newKind != kNothing && r.newDir) ? ERROR_CALL_NOT_IMPLEMENTED : ERROR_PATH_NOT_FOUND;
      prefix += "/" + comp;
      i = end + 1;
    }
  }
  struct stat st;
  if (borrowed) {
    int fd = s.lastFolder().Borrow(dirpath, &st);
    if (fd >= 0) {
      *dirfd = fd;
      *dirkey = DirKey(st.st_dev, st.st_ino);
      *dev = st.st_dev;
      *borrowed = true;
      return 0;
    }
  }
  int fd = vsys::Open(dirpath.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return (errno == ENOENT || errno == ENOTDIR) ? ERROR_PATH_NOT_FOUND : vfiles::ErrnoToWin32(errno);
  if (vsys::Fstat(fd, &st) != 0) {
    DWORD e = vfiles::ErrnoToWin32(errno);
    vsys::Close(fd);
    return e;
  }
  *dirfd = fd;
  *dirkey = DirKey(st.st_dev, st.st_ino);
  *dev = st.st_dev;
  if (borrowed) *borrowed = s.lastFolder().Keep(dirpath, fd, st);
  return 0;
}

DWORD ResolvePlace(Store& s, int64_t txn, LPCWSTR win, Place* p) {
  if (!win) return ERROR_INVALID_PARAMETER;
  if (DWORD e = vfiles::MapPath(win, &p->path)) return e;
  if (!vfiles::SplitParent(p->path, &p->dirpath, &p->name)) return ERROR_ACCESS_DENIED;
  if (DWORD e = ResolveFolder(s, txn, p->dirpath, &p->dirfd, &p->dirkey, &p->dev, &p->borrowedDirfd)) return e;
  p->hasRow = s.FindRow(txn, p->dirkey, p->name, &p->row);
  if (p->hasRow && p->row.newKind != kNothing) {
    switch (p->row.newKind) {
      case kNewFile: p->what = What::NewFile; break;
      case kNewDir: p->what = What::NewDir; break;
      default: p->what = StatSource(s, p->row, &p->st) ? What::Moved : What::None; break;
    }
    return 0;
  }
  if (p->hasRow && p->row.hides) return 0;  // hidden: deleted or moved away in the transaction
  // The birth time comes with the same look: with the inode, the entry's identity.
  long long birth = 0;
  if (vsys::FstatAtWithBirth(p->dirfd, p->name.c_str(), &p->st, AT_SYMLINK_NOFOLLOW, &birth) == 0) {
    p->what = What::Real;
    p->birth = birth;
  } else if (errno != ENOENT) {
    return vfiles::ErrnoToWin32(errno);
  }
  return 0;
}

void ViewFindData(const Place& p, WIN32_FIND_DATAW* out) {
  std::u16string name = vfiles::NameFromPosix(p.name);
  if (p.what == What::NewFile || p.what == What::NewDir) vfiles::FillFindData(Synthetic(p.row), name, out);
  else vfiles::FillFindData(p.st, name, out);
}

DWORD ListView(Store& s, int64_t txn, int dirfd, const std::string& dirkey, vfiles::FindList* out, bool* journal) {
  std::vector<std::string> names;
  if (DWORD e = vfiles::ReadNames(dirfd, &names)) return e;
  std::vector<Row> rows = s.RowsIn(txn, dirkey);
  std::unordered_set<std::string_view> changed;  // names in rows, which outlive it
  std::unordered_map<int64_t, const Row*> byId;  // a move within the folder has its source here
  for (const auto& r : rows) {
    if (r.hides || r.newKind != kNothing) changed.insert(r.name);  // not a mere reservation
    byId.emplace(r.id, &r);
  }
  out->Reserve(out->size() + names.size() + rows.size());
  struct stat st;
  char kind;
  for (const auto& n : names) {
    if (changed.count(n)) continue;
    if (vfiles::IsCommitTempName(n, &kind)) {
      *journal = *journal || kind == 'j';
      continue;
    }
    if (vsys::FstatAt(dirfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    out->Add(st, vfiles::NameFromPosix(n));
  }
  for (const auto& r : rows) {
    if (r.newKind == kNothing) continue;
    if (r.newKind == kMoved) {
      if (!StatSource(s, r, &st, &byId, dirfd)) continue;
    } else {
      st = Synthetic(r);
    }
    out->Add(st, vfiles::NameFromPosix(r.name));
  }
  return 0;
}

}  // namespace vktm

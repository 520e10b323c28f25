// The commit protocol's steps (see Commit.h). Each step checks where the
// entry is by inode before it acts, so running it twice is harmless.
#include "Commit.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <winerror.h>

#include <algorithm>
#include <map>
#include <set>
#include <memory>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <files/Errors.h>
#include <files/Rename.h>
#include <files/Search.h>
#include <files/Sys.h>
#include <files/WriterMark.h>

#include "Identity.h"
#include "SetAside.h"
#include "Store.h"

namespace vktm {
namespace {

struct Plan {
  std::vector<Row> rows;
  std::unordered_map<int64_t, size_t> index;     // row id -> position
  std::unordered_map<int64_t, size_t> movedTo;   // source row id -> position of the row it moves to
  // Source rows whose entry goes straight to its final name: no row of the plan
  // frees that name, so nothing has to leave it first (chains and swaps do).
  std::unordered_set<int64_t> direct;
  std::map<std::string, int> dirs;     // folder path -> descriptor
  std::map<std::string, std::string> keys;  // folder path -> the key (device, inode) its rows were made in
  // (row id, kind) -> the attempt its temporary name is at, and that name, built once.
  struct TempKeyHash {
    size_t operator()(const std::pair<int64_t, char>& k) const { return std::hash<int64_t>()(k.first * 128 + k.second); }
  };
  std::unordered_map<std::pair<int64_t, char>, std::pair<int, std::string>, TempKeyHash> temps;
  std::map<std::string, std::unique_ptr<Journal>> journals;  // folder path -> its journal
  bool recovery = false;               // run again after a crash: new files made just before it may be unrecorded
  // A recovery's folders found since at other paths (their journals): folder inode -> path.
  const std::map<std::string, std::string>* found = nullptr;
  std::map<int64_t, int64_t> setAsideCtime;  // row id -> change time of its entry once set aside, by this run
  // Rows whose entry this run renamed to its temporary name: whatever is there
  // now came by that rename (no one else can know the name), even an outsider's
  // entry that took the old name between the look and the rename.
  std::set<int64_t> setAsideHere;
  // Inodes that several rows hide (the names of a file with several links):
  // the commit's own renames and drops of one name change the others' change time.
  std::unordered_set<int64_t> linked;
  // Old names of entries moved by a link, unlinked only after a sync has made
  // the new names durable (folder path, name, inode).
  std::vector<std::tuple<std::string, std::string, int64_t>> unlinkLater;
  ~Plan() {
    journals.clear();
    for (auto& d : dirs)
      if (d.second >= 0) vsys::Close(d.second);
  }
};

// The folder at path, -1 (ENOENT) when it is not the one whose inode is ino
// (empty: any). Told by the inode alone: a device's number may change across a
// reboot (btrfs).
int OpenFolder(const std::string& path, const std::string& ino) {
  int fd = vsys::Open(path.c_str(), O_RDONLY | O_DIRECTORY);
  struct stat st;
  if (fd >= 0 && !ino.empty() &&
      (vsys::Fstat(fd, &st) != 0 || ino != std::to_string(static_cast<unsigned long long>(st.st_ino)))) {
    vsys::Close(fd);
    fd = -1;
    errno = ENOENT;
  }
  return fd;
}

int Dir(Plan& p, const std::string& path) {
  auto it = p.dirs.find(path);
  if (it != p.dirs.end()) return it->second;
  // The path may lead elsewhere now (the folder moved or removed, another put
  // in its place): that one is a stranger's, as good as none. The folder
  // itself may have been found since, by its journal, at another path.
  auto key = p.keys.find(path);
  std::string ino = key == p.keys.end() ? "" : key->second.substr(key->second.find(':') + 1);
  int fd = OpenFolder(path, ino);
  if (fd < 0 && !ino.empty() && p.found) {
    auto at = p.found->find(ino);
    if (at != p.found->end()) fd = OpenFolder(at->second, ino);
  }
  p.dirs[path] = fd;
  return fd;
}

// The inode at dir/name, -1 when there is nothing, or -2 when the look itself
// failed (*err): a step must not mistake a failed look for an absent entry.
int64_t InodeAt(int dir, const std::string& name, int* err) {
  struct stat st;
  if (dir < 0) {
    *err = EBADF;
    return -2;
  }
  if (vsys::FstatAt(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return static_cast<int64_t>(st.st_ino);
  if (errno == ENOENT) return -1;
  *err = errno;
  return -2;
}

// Whether the entry at dir/name, already found on the hidden inode, is the
// one the transaction saw and not a new file given that freed inode.
bool SameBirth(int dir, const Row& r, const std::string& name) {
  if (r.hideBirth == 0) return true;
  long long now = 0;
  if (vsys::BirthTime(dir, name.c_str(), AT_SYMLINK_NOFOLLOW, &now) != 0 || now == 0) return true;
  return now == r.hideBirth;
}

// A failed write of the store itself (not an errno: the folders are not at fault).
const int kStoreFailed = -1;
// An entry to set aside or drop was changed from outside since the transaction saw it.
const int kOutsideChange = -3;

enum Loaded { kLoaded, kDamaged, kUnread };

// A folder (its key or a path to it) and a name in it, viewed in a row of the plan.
struct NameIn {
  std::string_view dir, name;
  bool operator==(const NameIn& o) const { return dir == o.dir && name == o.name; }
};
struct NameInHash {
  size_t operator()(const NameIn& n) const {
    std::hash<std::string_view> h;
    return h(n.dir) * 31 + h(n.name);
  }
};

// kDamaged for a plan no step could carry out, which our code never writes (a
// damaged store): a moved entry whose source row is missing, or a stored inode
// that is no real one (-1 is what a look finds when nothing is there, so a step
// on it would wait forever). Such a transaction is abandoned, not run.
// kUnread when the rows could not be read at all: nothing is known, so
// nothing is decided either.
Loaded Index(Plan* p) {
  // Run once before the plan is written and once after (its ids are the
  // database's then), over every row: hashed, and the names only viewed.
  const size_t n = p->rows.size();
  p->index.clear();
  p->keys.clear();
  p->movedTo.clear();
  p->direct.clear();
  p->linked.clear();
  p->index.reserve(n);
  std::unordered_set<int64_t> hidden;
  hidden.reserve(n);
  // The names the plan frees, by folder key and by path (one folder may be reached by two).
  std::unordered_set<NameIn, NameInHash> freed;
  freed.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    const Row& r = p->rows[i];
    p->index[r.id] = i;
    p->keys[r.dirpath] = r.dirkey;
    if (r.hides && !hidden.insert(r.hideIno).second) p->linked.insert(r.hideIno);
    if (r.hides) {
      freed.insert({r.dirkey, r.name});
      freed.insert({r.dirpath, r.name});  // a path, never like a key ("dev:ino")
    }
  }
  for (size_t i = 0; i < p->rows.size(); ++i) {
    const Row& r = p->rows[i];
    if (r.hides && r.hideIno < 1) return kDamaged;
    if (r.hasTempIno && r.tempIno < 1) return kDamaged;
    if (r.newKind == kMoved) {
      if (!p->index.count(r.srcRow) || r.srcIno < 1) return kDamaged;
      p->movedTo[r.srcRow] = i;
      if (!freed.count({r.dirkey, r.name}) && !freed.count({r.dirpath, r.name})) p->direct.insert(r.srcRow);
    }
  }
  return kLoaded;
}

Loaded Load(Store& s, int64_t id, Plan* p) {
  if (!s.RowsOf(id, &p->rows)) return kUnread;
  return Index(p);
}

bool IsMovedSource(const Plan& p, const Row& r) { return p.movedTo.count(r.id) != 0; }

// Whether r's name hides an inode and is then given the same one, moved from
// another of its names (two links of one file): that name holds the inode
// before the commit and after it, so the inode there tells neither.
bool TakesBackSameInode(const Row& r) { return r.hides && r.newKind == kMoved && r.srcIno == r.hideIno; }

bool EmptyFolderAt(int dir, const std::string& name) {
  int sub = vsys::OpenAt(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  std::vector<std::string> names;
  bool empty = sub >= 0 && vfiles::ReadNames(sub, &names) == 0 && names.empty();
  if (sub >= 0) vsys::Close(sub);
  return empty;
}

DWORD Validate(Plan& p) {
  std::map<std::string, std::string> keys;  // folder path -> the key found there
  for (const auto& r : p.rows) {
    if (!r.hides && r.newKind == kNothing) continue;  // a reservation only
    int d = Dir(p, r.dirpath);
    // A folder gone or replaced is an outside change; one that cannot be opened is not.
    if (d < 0) return errno == ENOENT || errno == ENOTDIR ? ERROR_TRANSACTIONAL_CONFLICT : vfiles::ErrnoToWin32(errno);
    auto key = keys.find(r.dirpath);
    if (key == keys.end()) {
      struct stat st;
      if (vsys::Fstat(d, &st) != 0) return vfiles::ErrnoToWin32(errno);
      key = keys.emplace(r.dirpath, DirKey(st.st_dev, st.st_ino)).first;
    }
    if (key->second != r.dirkey) return ERROR_TRANSACTIONAL_CONFLICT;
    // A new file's name taken meanwhile is found by making it (O_EXCL), and the commit undone.
    if (!r.hides && r.newKind == kNewFile) continue;
    if (r.hides) {
      struct statx sx;
      int found = LookAt(d, r.name, &sx);
      if (found < 0) return vfiles::ErrnoToWin32(errno);
      // Removed, replaced, or written, truncated, chmodded or touched in place.
      if (!found || !StillHidden(d, r.name, sx, r, r.hideCtimeNs, true)) return ERROR_TRANSACTIONAL_CONFLICT;
      if (vfiles::OpenForWritingElsewhere(d, r.name, static_cast<mode_t>(sx.stx_mode)))
        return ERROR_TRANSACTIONAL_CONFLICT;  // a writer holds it open (its type from the look above)
    } else {
      int err = 0;
      int64_t ino = InodeAt(d, r.name, &err);
      if (ino == -2) return vfiles::ErrnoToWin32(err);
      if (r.newKind != kNothing && ino >= 0) return ERROR_TRANSACTIONAL_CONFLICT;  // the name was taken
    }
    if (r.hides && r.hideDir && !IsMovedSource(p, r) && !EmptyFolderAt(d, r.name))
      return ERROR_TRANSACTIONAL_CONFLICT;  // a folder to remove was filled meanwhile
  }
  return 0;
}

#define LOOK(var, dir, name)                 \
  int64_t var = InodeAt(dir, name, &err); \
  if (var == -2) return err

// A rename by link-then-unlink cut off between the two leaves the entry under
// both names: the old one goes.
int FinishLink(int dir, const std::string& old, int64_t ino) {
  int err = 0;
  LOOK(atOld, dir, old);
  if (atOld != ino) return 0;
  return vsys::UnlinkAt(dir, old.c_str(), 0) == 0 ? 0 : errno;
}

// A step's move of the entry ino: renamed, or linked with its old name left for
// UnlinkLater.
int Move(Plan& p, const std::string& fromPath, const std::string& from, const std::string& toPath,
         const std::string& to, int64_t ino) {
  bool linked = false;
  if (vfiles::LinkOrRenameNoReplace(Dir(p, fromPath), from.c_str(), Dir(p, toPath), to.c_str(), &linked) != 0)
    return errno;
  if (linked) p.unlinkLater.emplace_back(fromPath, from, ino);
  return 0;
}

// A link-then-unlink cut off between the two: the old name, when it still holds
// the entry, goes with the others once the new names are durable.
int UnlinkLater(Plan& p, const std::string& path, const std::string& name, int64_t ino) {
  int err = 0;
  LOOK(atOld, Dir(p, path), name);
  if (atOld == ino) p.unlinkLater.emplace_back(path, name, ino);
  return 0;
}

const std::string& Temp(Plan& p, const Row& r, char kind);
bool NextTemp(Plan& p, const Row& r, char kind);
int TellJournal(Plan& p, const Row& r, char kind, char made = 0);

// Renames r's entry to its temporary name, or, where someone else's entry holds
// that name, to the next one (the journal told first), leaving theirs alone.
int SetAside(Plan& p, const Row& r) {
  for (;;) {
    int e = Move(p, r.dirpath, r.name, r.dirpath, Temp(p, r, 'h'), r.hideIno);
    if (e == 0 && !p.recovery && !r.tag.empty()) p.setAsideHere.insert(r.id);
    if (e == 0) return 0;
    if (e != EEXIST || !NextTemp(p, r, 'h')) return e;
    if (int e = TellJournal(p, r, 'h')) return e;
  }
}

int HideStep(Plan& p, const Row& r) {
  int err = 0;
  int d = Dir(p, r.dirpath);
  auto it = p.movedTo.find(r.id);
  const Row* to = it == p.movedTo.end() ? nullptr : &p.rows[it->second];
  bool direct = to && p.direct.count(r.id);
  // A first run's temporary names are new, and nothing of it is placed yet:
  // only a recovery can find the entry set aside or moved already.
  if (p.recovery) {
    // A name that takes back this very inode (another link of it moved there)
    // may hold it as that move placed it: it is not a leftover of this one.
    bool keepName = r.hideDir || TakesBackSameInode(r);
    LOOK(atTemp, d, Temp(p, r, 'h'));
    if (atTemp == r.hideIno) return keepName ? 0 : UnlinkLater(p, r.dirpath, r.name, r.hideIno);
    if (direct) {
      // Placed before a crash (by a link, perhaps, its old name not yet gone);
      // the name was free at validation and reserved since, so the inode is ours.
      LOOK(atTarget, Dir(p, to->dirpath), to->name);
      if (atTarget == r.hideIno) return keepName ? 0 : UnlinkLater(p, r.dirpath, r.name, r.hideIno);
    }
  }
  struct statx sx;
  int found = LookAt(d, r.name, &sx);
  if (found < 0) return errno;
  if (found && SameInode(r, sx)) {
    // Changed since the transaction saw it: neither set aside nor dropped. A
    // first run validated the generation just now; a recovery reads it again.
    int64_t ctime = p.linked.count(r.hideIno) ? 0 : r.hideCtimeNs;
    if (!StillHidden(d, r.name, sx, r, ctime, p.recovery)) return kOutsideChange;
    if (direct) return Move(p, r.dirpath, r.name, to->dirpath, to->name, r.hideIno);
    return SetAside(p, r);
  }
  if (!to) return 0;  // deleted, and already removed
  LOOK(atTarget, Dir(p, to->dirpath), to->name);
  return atTarget == r.hideIno ? 0 : ENOENT;
}

// Whether the entry at dir/name, which no record names, can only be the new
// file a commit cut off between making it and recording it: an empty regular
// file. The name was free when the transaction took it and has been reserved
// since, so anything else there is an outsider's, and the commit conflicts.
// What the new entries' inode record needs: none, written, or synced too.
enum class Record { kNone, kWritten, kSynced };

bool EmptyFileAt(int dir, const std::string& name) {
  struct stat st;
  return vsys::FstatAt(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

// Whether the entry (inode at) under row r's temporary name can be the one a
// commit made there: the inode recorded, or, when a crash came before the
// record, an empty entry of the row's kind. The name says nothing by itself:
// an outsider may hold it (another store's leftover; ids start again there).
bool OursAtTemp(int dir, const Row& r, const std::string& temp, int64_t at) {
  if (at < 0) return false;
  if (r.hasTempIno) return at == r.tempIno;
  return r.newKind == kNewDir ? EmptyFolderAt(dir, temp) : EmptyFileAt(dir, temp);
}

// The temporary name (kind 'h' or 'n') that row r's entry is at: the first
// choice unless it was taken; a recovery looks for the entry under each.
const std::string& Temp(Plan& p, const Row& r, char kind) {
  auto key = std::make_pair(r.id, kind);
  auto it = p.temps.find(key);
  if (it != p.temps.end()) return it->second.second;
  int found = 0;
  if (p.recovery && !r.tag.empty()) {
    int d = Dir(p, r.dirpath);
    for (int k = 0; k < kNameTries; ++k) {
      std::string n = TempName(r, kind, k);
      int err = 0;
      int64_t at = InodeAt(d, n, &err);
      if (at >= 0 && (kind == 'h' ? at == r.hideIno : OursAtTemp(d, r, n, at))) {
        found = k;
        break;
      }
    }
  }
  auto& t = p.temps[key];
  t = {found, TempName(r, kind, found)};
  return t.second;
}

// The next temporary name of r, where someone else's entry holds the one it
// is at; false when there is none left (or the row's plan has only one).
bool NextTemp(Plan& p, const Row& r, char kind) {
  Temp(p, r, kind);
  auto& t = p.temps[{r.id, kind}];
  if (r.tag.empty() || t.first + 1 >= kNameTries) return false;
  ++t.first;
  t.second = TempName(r, kind, t.first);
  return true;
}

SetAsideLine LineFor(Plan& p, const Row& r, char kind) {
  SetAsideLine l;
  l.kind = kind;
  l.temp = Temp(p, r, kind);
  l.name = r.name;
  if (kind == 'h') {
    l.ino = r.hideIno;
    l.birth = r.hideBirth;
    l.made = r.newKind == kNewFile ? 'f' : r.newKind == kNewDir ? 'd' : '-';
    auto to = p.movedTo.find(r.id);
    if (to != p.movedTo.end()) {
      l.toDir = p.rows[to->second].dirpath;
      l.toName = p.rows[to->second].name;
    }
  }
  return l;
}

// A new temporary name of r, in its folder's journal before it is used; or,
// with made, what the commit has under r's name now (a later line of the same
// temporary name stands for the earlier).
int TellJournal(Plan& p, const Row& r, char kind, char made) {
  auto j = p.journals.find(r.dirpath);
  if (j == p.journals.end()) return 0;  // none could be made (a full disk): the store's plan alone
  SetAsideLine l = LineFor(p, r, kind);
  if (made) l.made = made;
  return j->second->Append({l}) ? 0 : (errno ? errno : EIO);
}

// A new entry of r that the undo could not remove (its folder made read-only
// meanwhile): the journal, kept, names it, so a put-back removes it later.
void TellJournalMade(Plan& p, const Row& r) {
  auto j = p.journals.find(r.dirpath);
  if (j == p.journals.end()) return;
  SetAsideLine l;
  l.kind = 'm';
  l.name = r.name;
  l.ino = r.tempIno;
  l.made = r.newKind == kNewDir ? 'd' : 'f';
  j->second->Append({l});
}

// Before the first entry of a folder goes under a temporary name, the journal
// there says what each will be: the folder alone then tells how to put them
// back, whatever becomes of the store. A recovery finds the journals again
// (making those not made yet when create). A disk too full for one leaves
// that folder to the plan in the store, which has been written.
int OpenJournals(Store& s, Plan& p, bool fresh, bool create) {
  if (p.rows.empty() || p.rows[0].tag.empty()) return 0;  // a plan of an earlier store
  std::map<std::string, std::vector<const Row*>> byDir;
  std::vector<std::string> order;
  for (const auto& r : p.rows) {
    if (!r.hides && r.newKind != kNewDir) continue;
    auto& v = byDir[r.dirpath];
    if (v.empty()) order.push_back(r.dirpath);
    v.push_back(&r);
  }
  for (const auto& dir : order) {
    if (p.journals.count(dir)) continue;
    const Row& first = *byDir[dir][0];
    size_t expect = 0;
    for (const Row* r : byDir[dir]) expect += r->hides + (r->newKind == kNewDir);
    auto j = std::make_unique<Journal>();
    struct stat self;
    int64_t ino = vsys::Fstat(Dir(p, dir), &self) == 0 ? static_cast<int64_t>(self.st_ino) : 0;  // none: Open fails too
    if (!j->Open(Dir(p, dir), JournalHeader(s.folder(), first.txn, first.tag, ino, dir), first, expect, fresh, create)) {
      if (!fresh && !create) continue;
      if (errno == ENOSPC || errno == EDQUOT) continue;
      return errno ? errno : EIO;
    }
    if (j->made()) {
      std::vector<SetAsideLine> lines;
      for (const Row* r : byDir[dir]) {
        if (r->hides) lines.push_back(LineFor(p, *r, 'h'));
        if (r->newKind == kNewDir) lines.push_back(LineFor(p, *r, 'n'));
      }
      if (!j->Append(lines)) {
        int e = errno;
        j->Remove();
        if (e == ENOSPC || e == EDQUOT) continue;
        return e ? e : EIO;
      }
    }
    p.journals[dir] = std::move(j);
  }
  return 0;
}

// Once no entry of the commit is under a temporary name; made durable by the
// folder sync that follows, so a power loss cannot bring back a journal that
// would undo a finished commit.
int DropJournals(Plan& p) {
  int err = 0;
  for (auto& j : p.journals)
    if (int e = j.second->Remove()) err = e;
  p.journals.clear();
  return err;
}

// A new file is made under its final name (O_EXCL: an outsider's entry there
// is a conflict), a new folder under its temporary name, renamed into place in
// phase 2. Their inodes are recorded before anything is placed, so a
// recovery knows them whatever was written into them since. A folder's record
// is synced: it is renamed into place, so even after a power loss a recovery
// must know it. A file's record is written without a sync of its own, which a
// kill cannot undo; only a new file whose record a crash cut off or a power
// loss took is known as the empty file at its name (and an undo after a crash
// removes it as such).
// A first run (fresh) skips the looks that only a recovery needs: nothing of
// the commit exists yet, and temporary names are never reused. A recovery
// also finds the temporary names of new files that earlier commits made.
int MakeTempStep(Plan& p, Row& r, bool fresh, Record* record) {
  int err = 0;
  int d = Dir(p, r.dirpath);
  std::string temp;  // a new file's is only looked at by a recovery
  int64_t at = -1;
  if (!fresh) {
    temp = Temp(p, r, 'n');
    at = InodeAt(d, temp, &err);
    if (at == -2) return err;
    if (r.hasTempIno && at == r.tempIno) return 0;
    LOOK(atName, d, r.name);
    if (r.hasTempIno && atName == r.tempIno) return 0;
    // An outsider's: left alone, the new folder made under another name; a new file needs none.
    if (at >= 0 && !OursAtTemp(d, r, temp, at)) at = -1;
    if (at < 0 && atName >= 0 && r.newKind == kNewFile) {
      if (!EmptyFileAt(d, r.name)) return EEXIST;
      at = atName;
    }
  }
  if (at < 0) {
    if (r.newKind == kNewDir) {
      for (;;) {
        temp = Temp(p, r, 'n');
        if (vsys::MkdirAt(d, temp.c_str(), 0777) == 0) break;
        int e = errno;
        if (e != EEXIST || !NextTemp(p, r, 'n')) return e;
        if (int e = TellJournal(p, r, 'n')) return e;
      }
      at = InodeAt(d, temp, &err);
      if (at < 0) vsys::UnlinkAt(d, temp.c_str(), AT_REMOVEDIR);  // made just now, and unknown to an undo
    } else {
      int fd = vsys::OpenAt(d, r.name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
      if (fd < 0) return errno;
      struct stat st;
      if (vsys::Fstat(fd, &st) == 0) {
        at = static_cast<int64_t>(st.st_ino);
      } else {
        // Made by O_EXCL just now, under the store's lock: ours, and unknown to an undo.
        err = errno;
        at = -2;
        vsys::UnlinkAt(d, r.name.c_str(), 0);
      }
      vsys::Close(fd);
    }
    if (at < 0) return at == -2 ? err : ENOENT;
  }
  r.hasTempIno = true;
  r.tempIno = at;
  // Recorded for files too: once placed, a new file may be written into before a
  // cut-off commit is recovered, and an emptiness test would then take it for an
  // outsider's and undo a commit the folder already shows done.
  *record = std::max(*record, r.newKind == kNewDir ? Record::kSynced : Record::kWritten);
  return 0;
}

// Whether another entry under r's temporary name came there by the commit's own
// set-aside of r's name (an outsider's save by rename just before it): this run
// made that rename, or, in a recovery, an earlier run did, since nobody else can
// know the name. A plan of an earlier store (no tag) has names others can foresee.
bool CarriedOff(const Plan& p, const Row& r) {
  return !r.tag.empty() && (p.recovery || p.setAsideHere.count(r.id));
}

int PlaceStep(Plan& p, const Row& r, bool fresh) {
  if (fresh && r.newKind == kNewFile) return 0;  // made in place
  int err = 0;
  int d = Dir(p, r.dirpath);
  int64_t atName = -1;
  if (!fresh) {
    atName = InodeAt(d, r.name, &err);
    if (atName == -2) return err;
  }
  if (r.newKind == kMoved) {
    const Row& src = p.rows[p.index.at(r.srcRow)];
    if (fresh && p.direct.count(src.id)) return 0;  // moved in place by its hide step
    // A recovery also finds, under the temporary name, a direct move's entry
    // of a plan that an earlier version set aside (it then goes on as it began).
    if (atName == r.srcIno) return r.newDir ? 0 : UnlinkLater(p, src.dirpath, Temp(p, src, 'h'), r.srcIno);
    // Another entry there is a save the set-aside carried off (RecheckDrops): it
    // goes back under its own name, not on to this one.
    if (CarriedOff(p, src)) {
      LOOK(atTemp, Dir(p, src.dirpath), Temp(p, src, 'h'));
      if (atTemp >= 0 && atTemp != r.srcIno) return kOutsideChange;
    }
    return Move(p, src.dirpath, Temp(p, src, 'h'), r.dirpath, r.name, r.srcIno);
  }
  if (atName == r.tempIno) return r.newDir ? 0 : UnlinkLater(p, r.dirpath, Temp(p, r, 'n'), r.tempIno);
  return Move(p, r.dirpath, Temp(p, r, 'n'), r.dirpath, r.name, r.tempIno);
}

// After the hide steps, the entries to be dropped are looked at again under
// their temporary names: an outsider may have written to one (through a
// descriptor it held, or by its name just before the rename) since it was
// validated. A change undoes the commit. One look each: the generation was read
// when the entry was validated or set aside, and a write shows in the size or
// the time. The change time the rename gave each is kept for the drop's own look.
int RecheckDrops(Plan& p) {
  for (const auto& r : p.rows) {
    if (!r.hides || IsMovedSource(p, r)) continue;
    int d = Dir(p, r.dirpath);
    const std::string& temp = Temp(p, r, 'h');
    struct statx sx;
    int found = LookAt(d, temp, &sx);
    if (found < 0) return errno;
    // Another entry there is an outsider's that replaced the old one (a save by
    // rename) just before the commit's rename carried it off: it must go back.
    if (found && static_cast<int64_t>(sx.stx_ino) != r.hideIno && CarriedOff(p, r)) return kOutsideChange;
    if (!found || static_cast<int64_t>(sx.stx_ino) != r.hideIno) continue;  // removed from outside: nothing to keep
    if (!StillHidden(d, temp, sx, r, 0, false)) return kOutsideChange;
    p.setAsideCtime[r.id] = Ns(sx.stx_ctime);
  }
  return 0;
}

// A hidden entry changed after the commit was decided is not dropped: it goes
// back under its name where that is free, else it keeps its temporary one.
void KeepChanged(int d, const Row& r, const std::string& temp) {
  bool back = vfiles::RenameNoReplace(d, temp.c_str(), d, r.name.c_str()) == 0;
  fprintf(stderr, "varnel: an entry deleted by transaction %lld was changed from outside while the commit ran; it is kept as %s\n",
          static_cast<long long>(r.txn), (r.dirpath + "/" + (back ? r.name : temp)).c_str());
}

int DropStep(Plan& p, const Row& r) {
  int d = Dir(p, r.dirpath);
  const std::string& temp = Temp(p, r, 'h');
  struct statx sx;
  int found = LookAt(d, temp, &sx);
  if (found < 0) return errno;
  if (found && static_cast<int64_t>(sx.stx_ino) != r.hideIno && CarriedOff(p, r)) {
    KeepChanged(d, r, temp);  // never ours to drop, nor to leave hidden
    return 0;
  }
  if (!found || static_cast<int64_t>(sx.stx_ino) != r.hideIno) return 0;
  auto ctime = p.setAsideCtime.find(r.id);
  bool known = ctime != p.setAsideCtime.end() && !p.linked.count(r.hideIno);
  if (!StillHidden(d, temp, sx, r, known ? ctime->second : 0, false)) {
    KeepChanged(d, r, temp);
    return 0;
  }
  bool dir = r.hideDir;
  if (vsys::UnlinkAt(d, temp.c_str(), dir ? AT_REMOVEDIR : 0) == 0) return 0;
  // The entry (ours by inode) is not of the kind the row says (a damaged row):
  // removed as what it is, or the drop would fail at every sweep for good.
  if ((errno == ENOTDIR && dir) || (errno == EISDIR && !dir)) {
    dir = !dir;
    if (vsys::UnlinkAt(d, temp.c_str(), dir ? AT_REMOVEDIR : 0) == 0) return 0;
  }
  if (!dir || (errno != ENOTEMPTY && errno != EEXIST)) return errno;
  // Filled from outside since it was validated: it cannot go, and waiting would
  // hold the commit for good. It keeps its name where that is still free.
  if (vfiles::RenameNoReplace(d, temp.c_str(), d, r.name.c_str()) != 0)
    fprintf(stderr, "varnel: a folder removed by transaction %lld was filled meanwhile; it is kept as %s\n",
            static_cast<long long>(r.txn), temp.c_str());
  return 0;
}

int SyncFolders(Plan& p) {
  int err = 0;
  for (auto& d : p.dirs)
    if (d.second >= 0 && vsys::Fsync(d.second) != 0) err = errno;
  return err;
}

// Whether a name the commit sets aside also takes a new entry in it.
bool ReusesNames(const Plan& p) {
  for (const auto& r : p.rows)
    if (r.hides && r.newKind != kNothing) return true;
  return false;
}

// The old names of entries linked to new ones, unlinked once the links are
// synced, then synced themselves when `synced` (else a later sync does it).
// Nothing to do, and no sync, where the file system renames; `reuse` syncs
// all the same, when the commit puts new entries at names it set aside.
int UnlinkLaterDurably(Plan& p, bool synced, bool reuse = false) {
  if (p.unlinkLater.empty() && !reuse) return 0;
  if (int e = SyncFolders(p)) return e;
  for (const auto& [path, name, ino] : p.unlinkLater)
    if (int e = FinishLink(Dir(p, path), name, ino)) return e;
  p.unlinkLater.clear();
  return synced ? SyncFolders(p) : 0;
}

bool HasDrops(const Plan& p) {
  for (const auto& r : p.rows)
    if (r.hides && !IsMovedSource(p, r)) return true;
  return false;
}

// Phase 1, phase 2 and the sync of the touched folders, then the drops and
// their sync; *placed is set once every name durably holds its final entry.
// fresh: the commit's first run, not a recovery.
// A recovery that finds the transaction marked placed only drops: the hidden
// entries removed before a crash freed inodes that a new file may carry by now.
int RollForward(Store& s, Plan& p, bool fresh, bool* placed) {
  *placed = false;
  int64_t id = p.rows.empty() ? 0 : p.rows[0].txn;
  bool drops = HasDrops(p);
  bool isPlaced = !fresh && s.IsPlaced(id);  // a first run's plan was written unplaced just now
  if (int e = OpenJournals(s, p, fresh, !isPlaced)) return e;
  if (!isPlaced) {
    for (const auto& r : p.rows)
      if (r.hides)
        if (int e = HideStep(p, r)) return e;
    // What was set aside is durably so before its name takes a new entry: a file
    // system that persists folder changes out of order could keep the new entry
    // and lose the move that kept the old one. By links (no RENAME_NOREPLACE),
    // the names are freed only then.
    if (int e = UnlinkLaterDurably(p, false, ReusesNames(p))) return e;
    Record record = Record::kNone;
    for (auto& r : p.rows)
      if (r.newKind == kNewFile || r.newKind == kNewDir)
        if (int e = MakeTempStep(p, r, fresh, &record)) return e;
    if (record != Record::kNone && !s.RecordTempInodes(p.rows, record == Record::kSynced)) return kStoreFailed;
    for (const auto& r : p.rows)
      if (r.newKind != kNothing)
        if (int e = PlaceStep(p, r, fresh)) return e;
    if (drops)
      if (int e = RecheckDrops(p)) return e;
    if (!drops)  // every hidden entry was moved, and is in place
      if (int e = DropJournals(p)) return e;
    // Durable before anything irreversible, and before success is reported.
    if (int e = SyncFolders(p)) return e;
    // Moved by links: the old names go only now, and durably.
    if (int e = UnlinkLaterDurably(p, true)) return e;
    *placed = true;
    if (drops && !s.MarkPlaced(id)) return kStoreFailed;
  }
  *placed = true;
  if (!drops) return 0;
  for (const auto& r : p.rows)
    if (r.hides && !IsMovedSource(p, r))
      if (int e = DropStep(p, r)) {
        // Refused for good (permissions changed, a read-only mount): waiting would
        // keep the commit pending and its names reserved for ever.
        if (e != EACCES && e != EPERM && e != EROFS) return e;
        fprintf(stderr, "varnel: an entry deleted by transaction %lld could not be removed (%s); it is kept as %s\n",
                static_cast<long long>(r.txn), strerror(e), (r.dirpath + "/" + Temp(p, r, 'h')).c_str());
      }
  if (int e = DropJournals(p)) return e;  // the commit stays pending: the next sweep tries again
  return SyncFolders(p);
}

int Undo(Plan& p) {
  int err = 0;
  // A cut-off commit's links leave entries under two names: the new one goes
  // (after the sync below), the old one is what the undo keeps.
  p.unlinkLater.clear();
  auto InodeAt = [&err](int dir, const std::string& name) {
    int e = 0;
    int64_t v = vktm::InodeAt(dir, name, &e);
    if (v == -2) err = e;
    return v;
  };
  for (auto it = p.rows.rbegin(); it != p.rows.rend(); ++it) {
    const Row& r = *it;
    int d = Dir(p, r.dirpath);
    if (r.newKind == kMoved) {
      const Row& src = p.rows[p.index.at(r.srcRow)];
      int sd = Dir(p, src.dirpath);
      std::string temp = Temp(p, src, 'h');
      // Where the name held the same inode before, the source still under its
      // old or temporary name says that what is there was never moved in.
      bool notMovedIn = TakesBackSameInode(r) && (InodeAt(sd, src.name) == r.srcIno || InodeAt(sd, temp) == r.srcIno);
      if (!notMovedIn && InodeAt(d, r.name) == r.srcIno) {
        int64_t atTemp = InodeAt(sd, temp);
        if (atTemp == -1) {
          if (int e = Move(p, r.dirpath, r.name, src.dirpath, temp, r.srcIno)) err = e;
        } else if (atTemp == r.srcIno) {
          p.unlinkLater.emplace_back(r.dirpath, r.name, r.srcIno);
        }
      }
    } else if (r.newKind == kNewFile || r.newKind == kNewDir) {
      int flags = r.newKind == kNewDir ? AT_REMOVEDIR : 0;
      if (r.hasTempIno && InodeAt(d, r.name) == r.tempIno) {
        // The commit makes its files empty: one with contents was written by an
        // outsider while the commit ran, and what they wrote is theirs to keep.
        if (r.newKind == kNewFile && !EmptyFileAt(d, r.name))
          fprintf(stderr, "varnel: a file made by transaction %lld was written from outside before the commit failed; "
                          "it is kept as %s\n", static_cast<long long>(r.txn), (r.dirpath + "/" + r.name).c_str());
        else if (vsys::UnlinkAt(d, r.name.c_str(), flags) != 0) {
          err = errno;
          TellJournalMade(p, r);
        }
      }
      // Made, perhaps, before the crash: the empty file at its reserved name, as a roll forward takes it.
      // Not the committed entry the row hides, when the crash came before it was set aside: an empty
      // file too, and the one thing the undo must keep.
      bool hiddenStillThere = r.hides && InodeAt(d, r.name) == r.hideIno && SameBirth(d, r, r.name);
      if (!r.hasTempIno && p.recovery && r.newKind == kNewFile && !hiddenStillThere && EmptyFileAt(d, r.name) &&
          vsys::UnlinkAt(d, r.name.c_str(), 0) != 0)
        err = errno;
      // Unrecorded, only what a crash may have left: a first run records what it makes at once.
      std::string temp = Temp(p, r, 'n');
      int64_t atTemp = InodeAt(d, temp);
      if (atTemp >= 0 && (r.hasTempIno || p.recovery) && OursAtTemp(d, r, temp, atTemp) &&
          vsys::UnlinkAt(d, temp.c_str(), flags) != 0)
        err = errno;
    }
  }
  // As in the roll forward: a new entry durably off a name before the old one
  // returns there (and by links, its name freed only then).
  if (int e = UnlinkLaterDurably(p, false, ReusesNames(p))) err = e;
  for (const auto& r : p.rows) {
    if (!r.hides) continue;
    int d = Dir(p, r.dirpath);
    std::string temp = Temp(p, r, 'h');
    int64_t atTemp = InodeAt(d, temp);
    if (atTemp >= 0 && atTemp != r.hideIno && CarriedOff(p, r)) {
      // An outsider's entry the commit's rename carried off (RecheckDrops): back
      // under its name; by a link, the name holds it still and the link goes.
      int e = InodeAt(d, r.name) == atTemp ? vsys::UnlinkAt(d, temp.c_str(), 0)
                                            : vfiles::RenameNoReplace(d, temp.c_str(), d, r.name.c_str());
      if (e != 0) err = errno;
      continue;
    }
    if (atTemp != r.hideIno) continue;
    int64_t atName = InodeAt(d, r.name);
    if (atName == r.hideIno) {
      p.unlinkLater.emplace_back(r.dirpath, temp, r.hideIno);
    } else if (int e = Move(p, r.dirpath, temp, r.dirpath, r.name, r.hideIno)) {
      err = e;
      // What holds the name now is not what this commit made there (that went
      // above): an outsider's, which no put-back may remove as the commit's.
      if (e == EEXIST && r.newKind != kNothing && r.newKind != kMoved)
        if (int j = TellJournal(p, r, 'h', '-')) err = j;
    }
  }
  if (err == 0) err = DropJournals(p);  // kept while anything may still be set aside
  // The sync makes the restored names durable before the doubled ones go.
  int synced = SyncFolders(p);
  if (synced) err = synced;
  else if (int e = UnlinkLaterDurably(p, true)) err = e;
  return err;
}

DWORD CodeFor(int err) {
  if (err == kStoreFailed) return ERROR_RM_NOT_ACTIVE;
  if (err == EEXIST || err == ENOENT || err == ENOTEMPTY || err == kOutsideChange) return ERROR_TRANSACTIONAL_CONFLICT;
  return vfiles::ErrnoToWin32(err);
}

void FinishUndo(Store& s, Plan& p, int64_t id) {
  OpenJournals(s, p, false, false);  // found again, to go once the undo is whole
  if (Undo(p) != 0)
    fprintf(stderr, "varnel: transaction %lld could not be fully undone; entries named .varnel-txn-* may remain in the "
                    "folders it changed, and are put back when they are next listed\n",
            static_cast<long long>(id));
  if (s.SetState(id, kAborted, true)) s.ClearUndone(id);
}

// The decision to undo is durable before anything is undone: in the store, or,
// where the store cannot take it (a full disk), in the undo marks.
bool DecideUndo(Store& s, int64_t id) { return s.SetState(id, kUndoing, true) || s.MarkUndone(id); }

}  // namespace

DWORD ApplyCommit(Store& s, int64_t id) {
  Plan p;
  p.rows = s.LiveRowsOf(id);
  if (Index(&p) == kDamaged) {
    s.SetState(id, kAborted, true);
    fprintf(stderr, "varnel: transaction %lld has a damaged plan; it was rolled back\n", static_cast<long long>(id));
    return ERROR_RM_METADATA_CORRUPT;
  }
  bool effect = false;
  for (const auto& r : p.rows) effect = effect || r.hides || r.newKind != kNothing;
  if (!effect) return s.SetState(id, kCommitted, false) ? 0 : ERROR_RM_NOT_ACTIVE;  // reservations only
  if (DWORD e = Validate(p)) {
    s.SetState(id, kAborted, true);
    return e;
  }
  if (!s.WritePlan(id, &p.rows)) {
    // Still active: nothing was done. The plan's frames may be in the log all
    // the same (a failed sync), where the next process would take it for a
    // commit under way: written over, durably.
    if (!s.SupersedePlan(id))
      fprintf(stderr, "varnel: the failed plan of transaction %lld could not be written over; should it have reached "
                      "the store whole, the next process to open the store completes it\n", static_cast<long long>(id));
    return ERROR_RM_NOT_ACTIVE;
  }
  if (Index(&p) == kDamaged) {  // as written, every move's source is in it: never expected
    s.SetState(id, kAborted, true);
    return ERROR_RM_METADATA_CORRUPT;
  }
  bool placed;
  int err = RollForward(s, p, true, &placed);
  if (err == 0) {
    s.SetState(id, kCommitted, true);
    return 0;
  }
  if (placed) return 0;  // every name holds its final entry; a later sweep finishes the clean-up
  if (!DecideUndo(s, id)) {
    // Nothing could record the undo: the commit stays pending, and the next
    // use of the store completes it; undoing it now would be reversed then.
    fprintf(stderr, "varnel: transaction %lld could not be undone (the transaction store cannot be written); it is "
                    "completed when the store can be written again\n",
            static_cast<long long>(id));
    return ERROR_RM_NOT_ACTIVE;
  }
  FinishUndo(s, p, id);
  return CodeFor(err);
}

void Recover(Store& s, int64_t id, int state) {
  Plan p;
  p.recovery = true;
  p.found = &s.FoldersFound();
  Loaded loaded = Load(s, id, &p);
  if (loaded == kUnread) return;  // the next sweep tries again
  if (loaded == kDamaged) {
    // Nothing a step could do; left as it is it would hold the store for good.
    fprintf(stderr, "varnel: transaction %lld has a damaged plan in the store; it was abandoned (entries it set aside "
                    "are put back when their folder is next listed)\n",
            static_cast<long long>(id));
    s.SetState(id, kAborted, true);
    return;
  }
  if (state == kCommitting && !s.IsMarkedUndone(id)) {
    bool placed;
    int err = RollForward(s, p, false, &placed);
    if (err == 0) {
      s.SetState(id, kCommitted, true);
      return;
    }
    if (placed) return;
    if (!DecideUndo(s, id)) return;
  }
  FinishUndo(s, p, id);
}

}  // namespace vktm

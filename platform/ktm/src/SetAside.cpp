// The commit's temporary names, its journals and the put-back that needs no
// store (see SetAside.h). Names and paths are hex in a journal: a name may
// hold any byte but '/' and NUL, newlines included.
#include "SetAside.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <set>

#include <files/Rename.h>
#include <files/Search.h>
#include <files/Sys.h>

#include "View.h"

namespace vktm {
namespace {

const char kPrefix[] = ".varnel-txn-";
const char kMagic[] = "varnel-set-aside 1";

void AppendHex(const std::string& bytes, std::string* out) {
  static const char digits[] = "0123456789abcdef";
  for (unsigned char c : bytes) {
    out->push_back(digits[c >> 4]);
    out->push_back(digits[c & 15]);
  }
}

std::string Hex(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  AppendHex(bytes, &out);
  return out;
}

// A file's inode and birth time (0 where unknown), as a journal's header names it.
std::string FileIdentity(const struct stat& st, long long birth) {
  return std::to_string(static_cast<unsigned long long>(st.st_ino)) + ":" + std::to_string(birth);
}

bool Unhex(const std::string& hex, std::string* out) {
  if (hex.size() % 2) return false;
  out->clear();
  auto val = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = val(hex[i]), lo = val(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> w;
  size_t i = 0;
  while (i < line.size()) {
    size_t e = line.find(' ', i);
    if (e == std::string::npos) e = line.size();
    w.push_back(line.substr(i, e - i));
    i = e + 1;
  }
  return w;
}

bool Unfield(const std::string& w, std::string* out) {
  if (w == "-") {
    out->clear();
    return true;
  }
  return Unhex(w, out) && !out->empty();
}

// Appended to *out: a commit writes one line per entry it sets aside or moves.
void AppendLineText(const SetAsideLine& l, std::string* out) {
  out->push_back(l.kind);
  out->push_back(' ');
  if (l.kind == 'm') {
    AppendHex(l.name, out);
    out->append(" ").append(std::to_string(l.ino)).push_back(' ');
    out->push_back(l.made);
    out->push_back('\n');
    return;
  }
  AppendHex(l.temp, out);
  out->push_back(' ');
  AppendHex(l.name, out);
  if (l.kind == 'h') {
    out->push_back(' ');
    out->append(std::to_string(l.ino)).push_back(' ');
    out->append(std::to_string(l.birth)).push_back(' ');
    out->push_back(l.made);
    for (const std::string* f : {&l.toDir, &l.toName}) {
      out->push_back(' ');
      if (f->empty()) out->push_back('-');
      else AppendHex(*f, out);
    }
  }
  out->push_back('\n');
}

// A name of ours only: no '/', no "." or "..", nothing empty (a damaged journal must not lead a rename elsewhere).
bool PlainName(const std::string& n) { return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos; }

bool ParseLine(const std::string& line, SetAsideLine* l) {
  auto w = Words(line);
  if (w.size() == 4 && w[0] == "m") {
    l->kind = 'm';
    l->ino = atoll(w[2].c_str());
    l->made = w[3].size() == 1 ? w[3][0] : '-';
    return Unhex(w[1], &l->name) && PlainName(l->name) && l->ino >= 1 && (l->made == 'f' || l->made == 'd');
  }
  if (w.size() < 3 || w[0].size() != 1 || (w[0][0] != 'h' && w[0][0] != 'n')) return false;
  l->kind = w[0][0];
  if (!Unhex(w[1], &l->temp) || !Unhex(w[2], &l->name) || !PlainName(l->temp) || !PlainName(l->name)) return false;
  char kind;
  if (!vfiles::IsCommitTempName(l->temp, &kind) || kind != l->kind) return false;  // only our own names are renamed
  if (l->kind == 'n') return w.size() == 3;
  if (w.size() != 8 || w[5].size() != 1) return false;
  l->ino = atoll(w[3].c_str());
  l->birth = atoll(w[4].c_str());
  l->made = w[5][0];
  if (l->ino < 1 || !Unfield(w[6], &l->toDir) || !Unfield(w[7], &l->toName)) return false;
  if (!l->toName.empty() && (!PlainName(l->toName) || l->toDir.empty() || l->toDir[0] != '/')) return false;
  return true;
}

int WriteAll(int fd, const std::string& s) {
  for (size_t at = 0; at < s.size();) {
    ssize_t n = vsys::Write(fd, s.data() + at, s.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    at += static_cast<size_t>(n);
  }
  return 0;
}

bool ReadAll(int fd, std::string* out) {
  char buf[65536];
  for (;;) {
    ssize_t n = vsys::Read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buf, static_cast<size_t>(n));
  }
}

// Whether the entry at dir/name is the one the journal names: its inode, and its birth where known.
bool Same(int dir, const std::string& name, int64_t ino, int64_t birth, struct stat* st) {
  long long now = 0;
  if (vsys::FstatAtWithBirth(dir, name.c_str(), st, AT_SYMLINK_NOFOLLOW, &now) != 0 || static_cast<int64_t>(st->st_ino) != ino)
    return false;
  return birth == 0 || now == birth;
}

bool EmptyFolder(int dir, const std::string& name) {
  int sub = vsys::OpenAt(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  std::vector<std::string> names;
  bool empty = sub >= 0 && vfiles::ReadNames(sub, &names) == 0 && names.empty();
  if (sub >= 0) vsys::Close(sub);
  return empty;
}

// What the commit made under name, which must go for the entry it replaced to
// come back: only the empty file or folder it makes, never anything with contents.
bool RemoveMade(int dir, const std::string& name, char made) {
  struct stat st;
  if (vsys::FstatAt(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (made == 'f' && S_ISREG(st.st_mode) && st.st_size == 0) return vsys::UnlinkAt(dir, name.c_str(), 0) == 0;
  if (made == 'd' && S_ISDIR(st.st_mode) && EmptyFolder(dir, name))
    return vsys::UnlinkAt(dir, name.c_str(), AT_REMOVEDIR) == 0;
  return false;
}

// Whether the name l's entry moves to held that same inode before, under
// another line (two links of one file): the inode found there then says
// nothing, and the entry still at its own name says it never moved.
bool NamedBefore(const std::vector<SetAsideLine>& lines, const SetAsideLine& l, bool here) {
  if (!here) return false;
  for (const auto& o : lines)
    if (o.kind == 'h' && o.name == l.toName && o.ino == l.ino) return true;
  return false;
}

// Whether l's temporary name is one nobody can foresee (a row's tag, not an
// earlier store's numbers) and the only one its commit tried for that entry
// (another means the first was found taken: someone else's entry is there).
bool OnlyTry(const std::vector<SetAsideLine>& lines, const SetAsideLine& l) {
  char kind;
  if (!vfiles::IsCommitTempName(l.temp, &kind)) return false;
  for (const auto& o : lines)
    if (o.kind == 'h' && o.name == l.name && o.temp != l.temp) return false;
  return true;
}

std::mutex g_reportMu;
std::set<std::string> g_reported;

void ReportOnce(const std::string& key, const std::string& text) {
  std::lock_guard<std::mutex> g(g_reportMu);
  if (g_reported.insert(key).second) fprintf(stderr, "varnel: %s\n", text.c_str());
}

bool Exists(const std::string& p) {
  struct stat st;
  return vsys::FstatAt(AT_FDCWD, p.c_str(), &st, 0) == 0;
}

// The entries of one journal put back; the number left under temporary names,
// or 1 for a journal left as it is (another's, or a commit at work). Those
// left are reported when report.
int PutBackJournal(int dir, const std::string& dirpath, const std::string& jname, Store* s, const std::string& storeDir,
                   bool report) {
  int fd = vsys::OpenAt(dir, jname.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : 1;
  struct stat st;
  long long birth = 0;
  // Another user's journal is theirs to put back; one locked is a commit at work.
  if (vsys::FstatAtWithBirth(fd, "", &st, AT_EMPTY_PATH, &birth) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || vsys::Flock(fd, LOCK_EX | LOCK_NB) != 0) {
    vsys::Close(fd);
    return 1;
  }
  std::string text;
  bool read = ReadAll(fd, &text);
  size_t eol = text.find('\n');
  auto head = Words(eol == std::string::npos ? std::string() : text.substr(0, eol));
  std::string store, tag;
  // An earlier journal's header ends at the tag; since then it names the
  // folder it was written in, by inode and path, and its own inode.
  std::string origin;  // the folder's path when the commit wrote the journal
  bool known = read && (head.size() == 5 || (head.size() == 8 && Unhex(head[6], &origin))) &&
               head[0] + " " + head[1] == kMagic && Unhex(head[2], &store) && Unhex(head[4], &tag);
  if (!known) {
    // Cut off before its header was written, nothing set aside yet: it holds
    // nothing. Ours are made 0600; an empty file open to others is a user's
    // own of that name (touch), theirs to keep.
    bool empty = read && st.st_size == 0 && !(st.st_mode & 077) && vsys::UnlinkAt(dir, jname.c_str(), 0) == 0;
    vsys::Close(fd);
    return empty ? 0 : 1;
  }
  int64_t txn = atoll(head[3].c_str());
  // A journal in another folder than its own, or another file than the one
  // written, is a copy (cp -a, a backup put back): its entries are copies, and
  // what the commit placed elsewhere is the real folder's, never to be taken
  // back from here.
  struct stat self;
  const bool copy = head.size() == 8 && vsys::Fstat(dir, &self) == 0 &&
                    (std::to_string(static_cast<unsigned long long>(self.st_ino)) != head[5] ||
                     FileIdentity(st, birth) != head[7]);
  // A store that still has the plan completes or undoes the commit itself; in
  // its own folder renamed since, it is told where that folder is now.
  if (store == storeDir ? s && s->PlanPending(txn, tag) : Exists(store + "/txn.db")) {
    if (store == storeDir && head.size() == 8 && !copy && origin != dirpath) s->FolderFoundAt(head[5], dirpath);
    vsys::Close(fd);
    return 1;
  }
  std::vector<SetAsideLine> lines;
  for (size_t at = eol + 1; at < text.size();) {
    size_t e = text.find('\n', at);
    if (e == std::string::npos) break;  // a line cut off by a kill
    SetAsideLine l;
    if (ParseLine(text.substr(at, e - at), &l)) {
      // A later line of the same temporary name corrects the earlier (an undo that found the name taken).
      auto same = std::find_if(lines.begin(), lines.end(), [&l](const SetAsideLine& o) {
        return o.kind == l.kind && (l.kind == 'm' ? o.name == l.name : o.temp == l.temp);
      });
      if (same != lines.end()) *same = l;
      else lines.push_back(l);
    }
    at = e + 1;
  }
  const std::string where = dirpath == "/" ? "" : dirpath;
  // Moved entries already placed go back under their temporary names first, so
  // that every name they left is free again whatever order they moved in.
  for (const auto& l : lines) {
    if (copy || l.kind != 'h' || l.toName.empty()) continue;
    // Moved within this folder, whatever its path is now (renamed since, another in its old place).
    const bool here = l.toDir == dirpath || l.toDir == origin;
    int to = here ? dir : vsys::Open(l.toDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat at;
    if (to >= 0 && !Same(dir, l.temp, l.ino, l.birth, &at) && Same(to, l.toName, l.ino, l.birth, &at) &&
        !(NamedBefore(lines, l, here) && Same(dir, l.name, l.ino, l.birth, &at)))
      vfiles::RenameNoReplace(to, l.toName.c_str(), dir, l.temp.c_str());
    if (to >= 0 && to != dir) vsys::Close(to);
  }
  int left = 0;
  // What the failed commit made and its undo could not remove goes first, while
  // it is the very entry it made and still empty: its name may be an old entry's.
  for (const auto& l : lines) {
    struct stat at;
    if (copy || l.kind != 'm' || !Same(dir, l.name, l.ino, 0, &at)) continue;
    bool empty = l.made == 'd' ? S_ISDIR(at.st_mode) && EmptyFolder(dir, l.name) : S_ISREG(at.st_mode) && at.st_size == 0;
    if (!empty || RemoveMade(dir, l.name, l.made)) continue;  // one with contents is someone's now
    ++left;
    if (report)
      ReportOnce(where + "/" + l.name, where + "/" + l.name + " was made by a commit that failed; it could not be removed (" +
                                           strerror(errno) + ")");
  }
  for (const auto& l : lines) {
    struct stat at;
    if (l.kind == 'm') continue;
    if (l.kind == 'n') {
      // The commit's new folder, never placed: it goes, as before the commit.
      if (vsys::FstatAt(dir, l.temp.c_str(), &at, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(at.st_mode) && EmptyFolder(dir, l.temp))
        vsys::UnlinkAt(dir, l.temp.c_str(), AT_REMOVEDIR);
      continue;
    }
    // Not set aside, or not ours; in a copy, whatever is under one of its temporary
    // names is. So is, in the folder itself, another entry under the only name
    // tried for that entry: an outsider's save by rename just before the commit's
    // rename carried it off (nobody else knew the name).
    bool there = vsys::FstatAt(dir, l.temp.c_str(), &at, AT_SYMLINK_NOFOLLOW) == 0;
    if (!there || !(copy || Same(dir, l.temp, l.ino, l.birth, &at) || OnlyTry(lines, l))) continue;
    if (l.made != '-') RemoveMade(dir, l.name, l.made);
    if (vfiles::RenameNoReplace(dir, l.temp.c_str(), dir, l.name.c_str()) == 0) continue;
    int err = errno;
    ++left;
    std::string text = where + "/" + l.temp + " is " + where + "/" + l.name + " as it was before a commit that was cut off; ";
    text += err == EEXIST ? l.name + " exists now, so it was left under the temporary name"
                          : std::string("it could not be put back (") + strerror(err) + ")";
    if (report) ReportOnce(where + "/" + l.temp, text);
  }
  if (left == 0 && vsys::Fsync(dir) == 0) vsys::UnlinkAt(dir, jname.c_str(), 0);  // the put-back durable first
  vsys::Close(fd);
  return left;
}

}  // namespace

std::string TempName(const Row& r, char kind, int attempt) {
  if (r.tag.empty()) return kPrefix + std::to_string(r.txn) + "-" + std::to_string(r.id) + "-" + kind;
  std::string n = kPrefix + Hex(r.tag) + "-" + kind;
  if (attempt > 0) {
    n += '.';
    n += std::to_string(attempt);
  }
  return n;
}

std::string JournalHeader(const std::string& storeDir, int64_t txn, const std::string& tag, int64_t folderIno,
                          const std::string& folder) {
  return std::string(kMagic) + " " + Hex(storeDir) + " " + std::to_string(txn) + " " + Hex(tag) + " " +
         std::to_string(folderIno) + " " + Hex(folder);
}

// The whole header: the journal's own inode and birth time end it, so that a
// copy of the file (a backup put back) is told from it, on its freed inode too.
std::string HeaderOf(const std::string& start, const struct stat& st, long long birth) {
  return start + " " + FileIdentity(st, birth) + "\n";
}

Journal::~Journal() {
  if (fd_ >= 0) vsys::Close(fd_);
}

// Whether text is what a journal with this header can be once cut off: a
// part of the header, perhaps followed by zeros where a power cut kept the
// file's length but not its data (a journal takes no sync of its own).
bool CutOffHeader(const std::string& text, const std::string& header) {
  size_t n = text.find_last_not_of('\0');
  n = n == std::string::npos ? 0 : n + 1;
  return n <= header.size() && header.compare(0, n, text, 0, n) == 0;
}

// Whether text, though not a whole journal, holds one of the lines only this
// commit can write (they name its first entry's unguessable temporary name):
// a power cut kept a later write of the journal and lost the header before it.
// Zeros in it are what a power cut leaves of a write it tore (a journal is text).
bool NamesOurEntries(const std::string& text, const Row& first) {
  if (first.tag.empty()) return false;
  return text.find(Hex(kPrefix + Hex(first.tag))) != std::string::npos || text.find('\0') != std::string::npos;
}

bool Journal::Open(int dirfd, const std::string& start, const Row& first, size_t expectLines, bool fresh,
                   bool create) {
  dirfd_ = dirfd;
  const int tries = first.tag.empty() ? 1 : kNameTries;
  for (int k = 0; k < tries && !fresh; ++k) {
    std::string name = TempName(first, 'j', k);
    int fd = vsys::OpenAt(dirfd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    std::string text;
    long long birth = 0;
    bool mine = vsys::FstatAtWithBirth(fd, "", &st, AT_EMPTY_PATH, &birth) == 0 && S_ISREG(st.st_mode) &&
                st.st_uid == geteuid() && ReadAll(fd, &text);
    const std::string header = HeaderOf(start, st, birth);
    size_t keep = 0;
    if (mine && text.compare(0, header.size(), header) == 0) {
      // Its lines all come before any entry is set aside: fewer means a kill cut them off.
      size_t lines = 0;
      for (size_t i = header.size(); i < text.size(); ++i) lines += text[i] == '\n';
      keep = lines < expectLines ? header.size() : text.size();
    } else if (!mine || !(CutOffHeader(text, header) || NamesOurEntries(text, first))) {
      vsys::Close(fd);  // not ours
      continue;
    }
    // Cut off while it was written (a kill): written again from what it holds whole.
    if (keep < text.size() || keep == 0) {
      if (vsys::Ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0 || WriteAll(fd, header) != 0) {
        vsys::Close(fd);
        return false;
      }
      made_ = true;
    }
    vsys::Flock(fd, LOCK_EX | LOCK_NB);  // a reader looking at it lets go at once
    lseek(fd, 0, SEEK_END);
    fd_ = fd;
    name_ = name;
    return true;
  }
  if (!fresh && !create) return false;
  for (int k = 0; k < tries; ++k) {
    std::string name = TempName(first, 'j', k);
    int fd = vsys::OpenAt(dirfd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // someone else's entry: another name
      return false;
    }
    // Locked before it says anything: a reader finds it empty or locked, never unlocked and ours.
    struct stat st;
    long long birth = 0;
    if (vsys::Flock(fd, LOCK_EX | LOCK_NB) != 0 || vsys::FstatAtWithBirth(fd, "", &st, AT_EMPTY_PATH, &birth) != 0 ||
        WriteAll(fd, HeaderOf(start, st, birth)) != 0) {
      vsys::UnlinkAt(dirfd, name.c_str(), 0);
      vsys::Close(fd);
      return false;
    }
    fd_ = fd;
    name_ = name;
    made_ = true;
    return true;
  }
  errno = EEXIST;
  return false;
}

bool Journal::Append(const std::vector<SetAsideLine>& lines) {
  std::string text;
  for (const auto& l : lines) AppendLineText(l, &text);
  return fd_ >= 0 && WriteAll(fd_, text) == 0;
}

int Journal::Remove() {
  if (fd_ < 0) return 0;
  // A journal that outlived its commit would undo it: one that cannot go is
  // emptied at least, and an empty one names nothing.
  int err = 0;
  if (vsys::UnlinkAt(dirfd_, name_.c_str(), 0) != 0 && errno != ENOENT && vsys::Ftruncate(fd_, 0) != 0) err = errno ? errno : EIO;
  vsys::Close(fd_);
  fd_ = -1;
  return err;
}

int PutBackFolder(const std::string& dirpath, Store* s, const std::string& storeDir) {
  int dir = vsys::Open(dirpath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  std::vector<std::string> names, journals;
  char kind;
  if (vfiles::ReadNames(dir, &names) == 0)
    for (const auto& n : names)
      if (vfiles::IsCommitTempName(n, &kind) && kind == 'j') journals.push_back(n);
  // A folder reached by two paths has a journal per path, and an entry of one
  // may wait for a name that an entry of the other gives back: the journals are
  // read again while that frees names, and only the last pass reports.
  int left = 0, before = -1;
  bool report = journals.size() < 2;
  for (;;) {
    left = 0;
    for (const auto& n : journals) left += PutBackJournal(dir, dirpath, n, s, storeDir, report);
    if (left == 0 || report) break;
    if (before >= 0 && left >= before) report = true;  // stuck: once more, to say what stays
    before = left;
  }
  vsys::Close(dir);
  return left;
}

}  // namespace vktm

namespace vktm {

int Store::PutBackSetAside(const std::string& dirpath) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  Hold h(*this, true);  // a cut-off commit the store knows is completed first, its journals with it
  folderFound_ = false;
  int left = PutBackFolder(dirpath, h.ok() ? this : nullptr, dir_);
  if (left == 0 || !folderFound_) return left;
  // A commit whose folder moved away is recovered where the folder is now.
  folderFound_ = false;
  sweep_.Run();
  return PutBackFolder(dirpath, this, dir_);
}

void Store::FolderFoundAt(const std::string& ino, const std::string& path) {
  auto& at = foldersFound_[ino];
  if (at == path) return;
  at = path;
  folderFound_ = true;
}

bool Store::SetAsideFound(const std::string& dir) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  struct stat st;
  if (vsys::FstatAt(AT_FDCWD, dir.c_str(), &st, 0) != 0) return false;
  int64_t changed = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  auto it = setAsideLeft_.find(dir);
  if (it != setAsideLeft_.end() && it->second == changed) return false;  // nothing new since it was tried
  if (PutBackSetAside(dir) == 0) {
    setAsideLeft_.erase(dir);
    return true;
  }
  if (vsys::FstatAt(AT_FDCWD, dir.c_str(), &st, 0) == 0)
    setAsideLeft_[dir] = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

}  // namespace vktm

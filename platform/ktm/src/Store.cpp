// Opening and locking of the transaction store, and the ends of its
// transactions. Rows are in StoreRows.cpp, the sweep in Sweep.cpp, the owner
// files in Owners.cpp, commit and recovery steps in Commit.cpp.
#include "Store.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>
#include <winbase.h>
#include <winerror.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <vector>

#include <files/Search.h>
#include <files/Sys.h>

#include "Commit.h"
#include "Db.h"
#include "LiveRows.h"

namespace vktm {
namespace {

// Entry rows are a commit's plan, written once: one index only (the name,
// which also serves the per-transaction lookups) and no AUTOINCREMENT
// sequence; rows are deleted only with their whole transaction, and temporary
// names carry the transaction id, which is never reused. Stores made with the
// earlier schema keep it; the queries suit both.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS txn(id INTEGER PRIMARY KEY AUTOINCREMENT, owner TEXT NOT NULL,"
    " state INTEGER NOT NULL, deadline INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS entry(id INTEGER PRIMARY KEY, txn INTEGER NOT NULL,"
    " dirkey TEXT NOT NULL, dirpath BLOB NOT NULL, name BLOB NOT NULL,"
    " hides INTEGER NOT NULL, hide_ino INTEGER, hide_dir INTEGER NOT NULL,"
    " new_kind INTEGER NOT NULL, new_dir INTEGER NOT NULL, src_row INTEGER, src_ino INTEGER,"
    " temp_ino INTEGER, ctime INTEGER, UNIQUE(dirkey, name, txn));"
    "CREATE INDEX IF NOT EXISTS txn_state ON txn(state);"
    // Commits whose final names all hold their entries; only their drops remain.
    "CREATE TABLE IF NOT EXISTS placed(txn INTEGER PRIMARY KEY);"
    // Rows about folders are few; this keeps the check for them from scanning every row.
    "CREATE INDEX IF NOT EXISTS entry_folders ON entry(txn) WHERE (hides AND hide_dir) OR (new_kind <> 0 AND new_dir);";

// The log is checkpointed into the database only once it holds this many
// pages (SQLite's own default): a checkpoint costs two syncs and restarts the
// log, which durability and recovery do not need, since both read the log.
constexpr int kCheckpointPages = 1000;
// Pages in the log after the connection's last write, as SQLite reports them.
std::atomic<int> g_walPages{0};

int CountWalPages(void*, sqlite3*, const char*, int pages) {
  g_walPages.store(pages, std::memory_order_relaxed);
  return SQLITE_OK;
}

// getpid is a system call, and the store asks on every hold; the answer
// changes only in a fork's child, where the atfork handler refreshes it.
std::atomic<pid_t> g_pid{0};

pid_t Pid() {
  pid_t p = g_pid.load(std::memory_order_relaxed);
  if (p == 0) g_pid = p = getpid();
  return p;
}

std::string StateFolder() {
  const char* x = getenv("XDG_STATE_HOME");
  if (x && *x == '/') return std::string(x) + "/varnel";
  const char* h = getenv("HOME");
  return std::string(h && *h ? h : "/tmp") + "/.local/state/varnel";
}

// A new entry outlasts a power loss only once its folder is synced; the
// store's commits rely on the database being found where it was made.
bool SyncFolder(const std::string& path) {
  int fd = vsys::Open(path.empty() ? "/" : path.c_str(), O_RDONLY | O_DIRECTORY);
  bool ok = fd >= 0 && vsys::Fsync(fd) == 0;
  if (fd >= 0) vsys::Close(fd);
  return ok;
}

bool MakeFolders(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    std::string p = path.substr(0, i);
    if (vsys::MkdirAt(AT_FDCWD, p.c_str(), 0700) == 0) {
      if (!SyncFolder(p.substr(0, p.rfind('/')))) return false;
    } else if (errno != EEXIST) {
      return false;
    }
  }
  return true;
}

// How long a writer waits for the store's lock, and a reader for a commit
// under way to end: a stopped process holds it for as long as it is stopped.
// VARNEL_STORE_WAIT_MS sets the writers' bound; a reader waits at most a
// quarter of a second, so that a view refreshed every second keeps going.
int WriterWaitMs() {
  const char* v = getenv("VARNEL_STORE_WAIT_MS");
  int ms = v && *v ? atoi(v) : 0;
  return ms > 0 ? ms : 5000;
}

int ReaderWaitMs() { return std::min(250, WriterWaitMs()); }

int64_t MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// flock(op) within waitMs, polled: a blocking flock cannot be given a bound.
// 0, ERROR_TIMEOUT, or ERROR_RM_NOT_ACTIVE when the lock call itself failed.
// A conversion that fails may have dropped the lock held before (Linux does).
DWORD LockWithin(int fd, int op, int waitMs) {
  if (vsys::Flock(fd, op | LOCK_NB) == 0) return 0;
  if (errno != EWOULDBLOCK) return ERROR_RM_NOT_ACTIVE;
  int64_t until = MonotonicMs() + waitMs;
  useconds_t pause = 200;
  for (;;) {
    int64_t left = until - MonotonicMs();
    if (left <= 0) return ERROR_TIMEOUT;
    usleep(std::min<useconds_t>(pause, static_cast<useconds_t>(left) * 1000));
    pause = std::min<useconds_t>(pause * 2, 5000);
    if (vsys::Flock(fd, op | LOCK_NB) == 0) return 0;
    if (errno != EWOULDBLOCK) return ERROR_RM_NOT_ACTIVE;
  }
}

bool Exists(const std::string& p) {
  struct stat st;
  return vsys::FstatAt(AT_FDCWD, p.c_str(), &st, 0) == 0;
}

// Whether the tables already in the file have every column the store reads,
// the ids as row ids: a file that passes SQLite's check but not this (an old
// program's, or damaged in its schema text) would have its rows read as none,
// and a commit would find nothing to do yet report success. hide_birth and
// the other traits of a hidden entry are added to older stores when they are opened.
bool KnownShape(sqlite3* db) {
  struct Table {
    const char* name;
    std::vector<const char*> columns;
  };
  const Table tables[] = {
      {"txn", {"id", "owner", "state", "deadline"}},
      {"entry", {"id", "txn", "dirkey", "dirpath", "name", "hides", "hide_ino", "hide_dir", "new_kind", "new_dir",
                 "src_row", "src_ino", "temp_ino", "ctime"}},
      {"placed", {"txn"}},
  };
  for (const auto& t : tables) {
    Stmt q(db, "SELECT name, lower(type), pk FROM pragma_table_info(?1)");
    q.BindText(1, t.name);
    std::map<std::string, std::pair<std::string, int64_t>> found;
    int r;
    while ((r = q.Step()) == SQLITE_ROW) found[q.Blob(0)] = {q.Blob(1), q.Int(2)};
    if (r != SQLITE_DONE) return false;
    if (found.empty()) continue;  // made by the schema below
    for (const char* c : t.columns)
      if (!found.count(c)) return false;
    auto id = found.find("id");
    if (id != found.end() && (id->second.first != "integer" || id->second.second != 1)) return false;
  }
  return true;
}

}  // namespace

std::string DirKey(dev_t dev, ino_t ino) {
  return std::to_string(static_cast<unsigned long long>(dev)) + ":" + std::to_string(static_cast<unsigned long long>(ino));
}

int64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

Store& Store::Get() {
  // Never destroyed: transaction handles may be closed by static destructors.
  static Store* s = [] {
    Store* store = new Store();
    store->mine_ = std::make_unique<LiveRows>();
    // At the fork itself, not at the child's first call: a child that never
    // calls us would otherwise hold the parent's owner lock for as long as it lives.
    pthread_atfork(nullptr, nullptr, [] {
      g_pid = getpid();
      Get().LetGoOfStore(true);
    });
    return store;
  }();
  return *s;
}

void Store::LetGoOfStore(bool inherited) {
  // After fork the parent's connection is not ours to use; closing the lock
  // descriptors never unlocks them (the lock belongs to the parent's descriptor
  // too), so a child cannot keep a dead parent's transactions looking alive.
  if (inherited) lastFolder_.ForgetBorrowers();  // a child has none of its parent's calls under way
  else CloseDb(db_);
  db_ = nullptr;
  if (lockFd_ >= 0) vsys::Close(lockFd_);
  lockFd_ = -1;
  owners_.Close();
  live_.clear();
  mine_->Clear();
  res_.Close();
  sweep_.Forget();
  lastFolder_.Close();
  // A replaced store is let go of only between holds (EnsureOpen): nothing of them to reset.
  if (!inherited) return;
  depth_ = 0;
  exclusive_ = false;
  sharedStack_.clear();
  pid_ = Pid();
}

DWORD Store::OpenDatabase(bool create) {
  std::string path = DatabasePath();
  bool made = !Exists(path);
  if (!create && made) return ERROR_RM_NOT_ACTIVE;
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, SeamVfsName());
  if (rc != SQLITE_OK) {
    CloseDb(db);
    return ERROR_RM_NOT_ACTIVE;
  }
  sqlite3_busy_timeout(db, 10000);
  sqlite3_extended_result_codes(db, 1);
  bool damaged = false;
  {
    Stmt q(db, "PRAGMA integrity_check(1)");  // also the indexes: quick_check passes a store whose indexes miss rows
    int r = q.Step();
    if (r == SQLITE_ROW) damaged = q.Blob(0) != "ok";
    else if ((r & 0xFF) == SQLITE_NOTADB || (r & 0xFF) == SQLITE_CORRUPT) damaged = true;
    else if (r != SQLITE_DONE) {
      CloseDb(db);
      return ERROR_RM_NOT_ACTIVE;
    }
  }
  if (!damaged) damaged = !KnownShape(db);
  if (!damaged) {
    Stmt wal(db, "PRAGMA journal_mode=WAL");
    int r = wal.Step();
    if (r != SQLITE_ROW || wal.Blob(0) != "wal") {
      damaged = (r & 0xFF) == SQLITE_NOTADB || (r & 0xFF) == SQLITE_CORRUPT;
      if (!damaged) {
        CloseDb(db);
        return ERROR_RM_NOT_ACTIVE;
      }
    }
  }
  if (damaged) {
    CloseDb(db);
    if (!create) return ERROR_RM_NOT_ACTIVE;  // left for CreateTransaction to report and set aside
    std::string aside = path + ".damaged-" + std::to_string(NowMs()) + "-" + std::to_string(getpid());
    if (vsys::RenameAt2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), 1 /* RENAME_NOREPLACE */) == 0) {
      std::string wal = path + "-wal";
      vsys::RenameAt2(AT_FDCWD, wal.c_str(), AT_FDCWD, (aside + "-wal").c_str(), 1);
      vsys::UnlinkAt(AT_FDCWD, (path + "-shm").c_str(), 0);
      fprintf(stderr, "varnel: the transaction store %s is damaged; it was kept as %s\n", path.c_str(), aside.c_str());
    } else {
      fprintf(stderr, "varnel: the transaction store %s is damaged and could not be set aside\n", path.c_str());
    }
    return ERROR_RM_METADATA_CORRUPT;
  }
  // Rows of live transactions need no sync of their own: losing them loses only
  // transactions that a crash rolls back anyway. The commit plan is synced (FULL),
  // which also makes every earlier frame of the log durable.
  if (!Exec(db, "PRAGMA synchronous=NORMAL") || !Exec(db, "PRAGMA wal_autocheckpoint=0") || !Exec(db, kSchema)) {
    CloseDb(db);
    return ERROR_RM_NOT_ACTIVE;
  }
  // Stores made before a column existed gain it (the statement fails where it is
  // there); the later ones are NULL in older rows, which the commit reads as unknown.
  for (const char* add : {"ALTER TABLE entry ADD COLUMN hide_birth INTEGER NOT NULL DEFAULT 0",
                          "ALTER TABLE entry ADD COLUMN hide_size INTEGER", "ALTER TABLE entry ADD COLUMN hide_mtime INTEGER",
                          "ALTER TABLE entry ADD COLUMN hide_ctime INTEGER", "ALTER TABLE entry ADD COLUMN hide_gen INTEGER",
                          "ALTER TABLE entry ADD COLUMN temp_tag BLOB"})
    Exec(db, add);
  struct stat st;
  if (vsys::FstatAt(AT_FDCWD, path.c_str(), &st, 0) != 0 || (made && !SyncFolder(dir_))) {
    CloseDb(db);
    return ERROR_RM_NOT_ACTIVE;
  }
  dbDev_ = st.st_dev;
  dbIno_ = st.st_ino;
  db_ = db;
  // Until its first write, the log's length on disk tells (it may overstate, never understate).
  struct stat wal;
  g_walPages.store(vsys::FstatAt(AT_FDCWD, (path + "-wal").c_str(), &wal, 0) == 0
                       ? static_cast<int>(std::min<off_t>(wal.st_size / 4096, kCheckpointPages))
                       : 0,
                   std::memory_order_relaxed);
  sqlite3_wal_hook(db_, CountWalPages, nullptr);
  return 0;
}

bool Store::LockCurrent() {
  // Only a file that is gone or another one counts: a look that fails for any
  // other reason must not cost this process its transactions.
  struct stat held, now;
  if (vsys::Fstat(lockFd_, &held) != 0) return true;
  if (held.st_nlink == 0) return false;  // removed, or another file took its name
  // Moved away, it stays linked; the move changed its change time, so only
  // then is the name looked at (a chmod or touch changes it too, and passes).
  if (held.st_ctim.tv_sec != lockCtime_.tv_sec || held.st_ctim.tv_nsec != lockCtime_.tv_nsec) {
    if (vsys::FstatAt(AT_FDCWD, (dir_ + "/lock").c_str(), &now, 0) != 0) return errno != ENOENT && errno != ENOTDIR;
    if (held.st_dev != now.st_dev || held.st_ino != now.st_ino) return false;
    lockCtime_ = held.st_ctim;
  }
  if (!db_) {
    if (vsys::FstatAt(AT_FDCWD, (dir_ + "/lock").c_str(), &now, 0) != 0) return errno != ENOENT && errno != ENOTDIR;
    return held.st_dev == now.st_dev && held.st_ino == now.st_ino;
  }
  // The database is another one, or gone, when the folder was replaced or moved
  // away, or another process set a damaged store aside. This one look covers
  // the lock's path too: every way of replacing the lock alone unlinks it.
  if (vsys::FstatAt(AT_FDCWD, DatabasePath().c_str(), &now, 0) != 0) return errno != ENOENT && errno != ENOTDIR;
  return now.st_dev == dbDev_ && now.st_ino == dbIno_;
}

bool Store::EnsureOpen(bool create, DWORD* error, int waitMs) {
  if (pid_ != Pid()) LetGoOfStore(true);
  *error = 0;
  // Someone removed or replaced the store's folder: locks on the old lock file
  // exclude nobody, so go over to whatever store is there now. Only between
  // holds: a nested one keeps the lock its outer hold took.
  if (depth_ == 0 && lockFd_ >= 0 && !LockCurrent()) LetGoOfStore(false);
  if (db_) return true;
  dir_ = StateFolder();
  if (create && !MakeFolders(dir_ + "/owners")) {
    *error = ERROR_RM_NOT_ACTIVE;
    return false;
  }
  if (lockFd_ < 0) {
    std::string lockPath = dir_ + "/lock";
    lockFd_ = vsys::Open(lockPath.c_str(), O_RDWR | (create ? O_CREAT : 0), 0600);
    struct stat st;
    if (lockFd_ >= 0 && vsys::Fstat(lockFd_, &st) != 0) {
      vsys::Close(lockFd_);
      lockFd_ = -1;
    }
    if (lockFd_ < 0) {
      *error = ERROR_RM_NOT_ACTIVE;
      return false;
    }
    lockCtime_ = st.st_ctim;
  }
  // Schema set-up and the first sweep happen under the exclusive lock.
  if (DWORD e = LockWithin(lockFd_, LOCK_EX, waitMs < 0 ? WriterWaitMs() : waitMs)) {
    *error = e;
    return false;
  }
  *error = OpenDatabase(create);
  if (*error == 0 && !res_.Open(dir_ + "/reserved")) {
    CloseDb(db_);
    db_ = nullptr;
    *error = ERROR_RM_NOT_ACTIVE;
  }
  if (*error == 0) {
    ++depth_;
    exclusive_ = true;
    sweep_.Run();
    exclusive_ = false;
    --depth_;
  }
  vsys::Flock(lockFd_, LOCK_UN);
  return *error == 0;
}

DWORD Store::OpenForTransactions() {
  std::lock_guard<std::recursive_mutex> g(mu_);
  DWORD e;
  if (!EnsureOpen(true, &e)) {
    if (e == ERROR_RM_NOT_ACTIVE)
      fprintf(stderr, "varnel: the transaction store in %s cannot be opened for writing\n", dir_.c_str());
    return e;
  }
  if ((!owners_.registered() && !owners_.Register()) || !PrepareUndoMarks()) {
    fprintf(stderr, "varnel: the transaction store in %s cannot be opened for writing\n", dir_.c_str());
    return ERROR_RM_NOT_ACTIVE;
  }
  return 0;
}

bool Store::LiveHere(int64_t id) {
  auto own = live_.find(id);
  return !owners_.token().empty() && own != live_.end() && (own->second == 0 || NowMs() < own->second);
}

Store::Hold::Hold(Store& s, bool exclusive, bool sweep) : s_(s), ok_(false) {
  s_.mu_.lock();
  DWORD e;
  if (!s_.EnsureOpen(false, &e)) {
    if (e) error_ = e;
    return;
  }
  prevExclusive_ = s_.exclusive_;
  bool outermost = s_.depth_ == 0;
  if (outermost || (exclusive && !s_.exclusive_)) {
    if (DWORD le = LockWithin(s_.lockFd_, exclusive ? LOCK_EX : LOCK_SH, WriterWaitMs())) {
      error_ = le;
      // A failed conversion may have dropped the outer hold's shared lock.
      if (!outermost) LockWithin(s_.lockFd_, LOCK_SH, WriterWaitMs());
      return;
    }
    s_.exclusive_ = exclusive;
    s_.lastFolder_.NewHold();
  }
  ++s_.depth_;
  ok_ = true;
  if (sweep && outermost && exclusive && s_.sweep_.MaybePending()) s_.sweep_.Run();  // a cut-off commit comes first
}

Store::Hold::~Hold() {
  if (ok_) {
    if (--s_.depth_ == 0) {
      vsys::Flock(s_.lockFd_, LOCK_UN);
      s_.exclusive_ = false;
    } else if (s_.exclusive_ && !prevExclusive_) {
      LockWithin(s_.lockFd_, LOCK_SH, WriterWaitMs());
      s_.exclusive_ = false;
    }
  }
  s_.mu_.unlock();
}

Store::Look::Look(Store& s) : s_(s) {
  s_.mu_.lock();
  DWORD e;
  ok_ = s_.EnsureOpen(false, &e, ReaderWaitMs());
}

Store::Look::~Look() { s_.mu_.unlock(); }

DWORD Store::BeginShared() { return TakeShared(WriterWaitMs()); }

DWORD Store::TakeShared(int waitMs) {
  mu_.lock();
  DWORD e;
  bool open = EnsureOpen(false, &e, waitMs);  // also starts afresh in a forked child
  if (!open) {
    sharedStack_.push_back(false);
    // No store: nothing to hold. One that is there but held past the bound: the call must not go on.
    return e == ERROR_TIMEOUT ? e : 0;
  }
  if (depth_ == 0) {
    if (DWORD le = LockWithin(lockFd_, LOCK_SH, waitMs)) {
      sharedStack_.push_back(false);
      return le == ERROR_TIMEOUT ? le : 0;
    }
    lastFolder_.NewHold();
    if (sweep_.MaybePending()) {
      // A commit was cut off: complete it before anyone reads the folder.
      DWORD le = LockWithin(lockFd_, LOCK_EX, waitMs);
      if (!le) {
        exclusive_ = true;
        ++depth_;
        sweep_.Run();
        --depth_;
        exclusive_ = false;
        le = LockWithin(lockFd_, LOCK_SH, waitMs);
      }
      if (le) {
        vsys::Flock(lockFd_, LOCK_UN);
        sharedStack_.push_back(false);
        return ERROR_TIMEOUT;
      }
    }
  }
  ++depth_;
  sharedStack_.push_back(true);
  return 0;
}

namespace {
// The token of a look taken while there was no store to open: a commit is
// what first makes one.
constexpr uint64_t kNoStore = ~uint64_t(0);
}  // namespace

DWORD Store::BeginRead(const std::string& dir, uint64_t* token) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  DWORD e;
  *token = kNoStore;
  if (!EnsureOpen(false, &e, ReaderWaitMs())) return e == ERROR_TIMEOUT ? e : 0;
  uint64_t changes = res_.FolderChanges();
  if (depth_ > 0 || (changes % 2 == 0 && !sweep_.MaybePending())) {
    *token = changes;
    return 0;
  }
  // A commit under way (it ends soon, or its process is stopped) or one cut off (completed here).
  if (DWORD le = TakeShared(ReaderWaitMs())) {
    EndShared();
    // Past the bound: a folder no commit under way changes reads as it is
    // (the count is taken before the plans are looked at).
    changes = res_.FolderChanges();
    if (le != ERROR_TIMEOUT || CommitUnderWayIn(dir)) return le;
    *token = changes;
    return 0;
  }
  *token = res_.FolderChanges();
  EndShared();
  return 0;
}

bool Store::Unchanged(const std::string& dir, uint64_t token) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  DWORD e;
  if (token == kNoStore) return !EnsureOpen(false, &e, ReaderWaitMs()) && e != ERROR_TIMEOUT;
  if (!res_.IsOpen() || res_.FolderChanges() != token) return false;
  // Read beside a commit under way: its plan, written before it touches a
  // folder, must not have come to name this one meanwhile.
  return token % 2 == 0 || !CommitUnderWayIn(dir);
}

bool Store::CommitUnderWayIn(const std::string& dir) {
  struct stat st;
  if (!db_ || vsys::FstatAt(AT_FDCWD, dir.c_str(), &st, 0) != 0) return true;
  Stmt q(db_, "SELECT 1 FROM entry e JOIN txn t ON t.id = e.txn WHERE e.dirkey = ?1 AND t.state BETWEEN ?2 AND ?3 LIMIT 1");
  q.BindText(1, DirKey(st.st_dev, st.st_ino)).Bind(2, kCommitting).Bind(3, kUndoing);
  return q.Step() != SQLITE_DONE;
}

void Store::EndShared() {
  bool counted = !sharedStack_.empty() && sharedStack_.back();
  if (!sharedStack_.empty()) sharedStack_.pop_back();
  if (counted && --depth_ == 0) vsys::Flock(lockFd_, LOCK_UN);
  mu_.unlock();
}

DWORD Store::CheckName(dev_t dev, ino_t ino, const std::string& name) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  if (!db_ || pid_ != Pid()) return 0;
  for (const auto& h : res_.Find(DirKey(dev, ino), name))
    if (sweep_.Holds(h.txn, h.owner, nullptr)) return ERROR_TRANSACTIONAL_CONFLICT;
  if (!res_.MaybePending()) return 0;
  // Rows of commits in progress (a cut-off one that could not be completed yet).
  Stmt q(db_, "SELECT t.id, t.state, t.owner, t.deadline FROM entry e JOIN txn t ON t.id = e.txn"
              " WHERE e.dirkey = ?1 AND e.name = ?2 AND t.state BETWEEN ?3 AND ?4");
  q.BindText(1, DirKey(dev, ino)).Bind(2, name).Bind(3, kActive).Bind(4, kUndoing);
  while (q.Step() == SQLITE_ROW)
    if (sweep_.Live(q.Int(0), static_cast<int>(q.Int(1)), q.Blob(2), q.Int(3))) return ERROR_TRANSACTIONAL_CONFLICT;
  return 0;
}

DWORD Store::CheckInside(dev_t dev, ino_t ino) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  if (!db_ || pid_ != Pid()) return 0;
  return ConflictInside(0, DirKey(dev, ino));
}

DWORD Store::CheckBelow(dev_t dev, ino_t ino) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  if (!db_ || pid_ != Pid()) return 0;
  return ConflictBelow(0, dev, ino);
}

DWORD Store::ConflictInside(int64_t txn, const std::string& dirkey) {
  for (const auto& h : res_.FindIn(dirkey)) {
    if (h.txn == txn && h.owner == owners_.token()) continue;
    if (sweep_.Holds(h.txn, h.owner, nullptr)) return ERROR_TRANSACTIONAL_CONFLICT;
  }
  if (!res_.MaybePending()) return 0;
  // Rows of commits in progress (a cut-off one that could not be completed yet).
  Stmt q(db_, "SELECT t.id, t.state, t.owner, t.deadline FROM entry e JOIN txn t ON t.id = e.txn"
              " WHERE e.dirkey = ?1 AND e.txn <> ?2 AND t.state BETWEEN ?3 AND ?4");
  q.BindText(1, dirkey).Bind(2, txn).Bind(3, kActive).Bind(4, kUndoing);
  while (q.Step() == SQLITE_ROW)
    if (sweep_.Live(q.Int(0), static_cast<int>(q.Int(1)), q.Blob(2), q.Int(3))) return ERROR_TRANSACTIONAL_CONFLICT;
  return 0;
}

bool FolderWithin(const std::string& dirkey, const std::string& dirpath, const struct stat& top) {
  if (dirkey == DirKey(top.st_dev, top.st_ino)) return true;
  std::string up = dirpath;
  struct stat prev {};
  for (int depth = 0; depth < 128; ++depth) {
    up += "/..";
    struct stat at;
    if (vsys::FstatAt(AT_FDCWD, up.c_str(), &at, 0) != 0) return false;
    if (at.st_dev == top.st_dev && at.st_ino == top.st_ino) return true;
    if (depth > 0 && at.st_dev == prev.st_dev && at.st_ino == prev.st_ino) return false;  // the root
    prev = at;
  }
  return false;
}

DWORD Store::ConflictBelow(int64_t txn, dev_t dev, ino_t ino) {
  struct stat top {};
  top.st_dev = dev;
  top.st_ino = ino;
  for (const auto& f : res_.Folders()) {
    bool other = false;
    for (const auto& h : f.holders)
      if (!(h.txn == txn && h.owner == owners_.token()) && sweep_.Holds(h.txn, h.owner, nullptr)) other = true;
    if (other && FolderWithin(f.dirkey, f.dirpath, top)) return ERROR_TRANSACTIONAL_CONFLICT;
  }
  if (!res_.MaybePending()) return 0;
  // Rows of commits in progress (a cut-off one that could not be completed yet).
  Stmt q(db_, "SELECT e.dirkey, e.dirpath, t.id, t.state, t.owner, t.deadline FROM entry e JOIN txn t ON t.id = e.txn"
              " WHERE e.txn <> ?1 AND t.state BETWEEN ?2 AND ?3");
  q.Bind(1, txn).Bind(2, kActive).Bind(3, kUndoing);
  while (q.Step() == SQLITE_ROW)
    if (sweep_.Live(q.Int(2), static_cast<int>(q.Int(3)), q.Blob(4), q.Int(5)) && FolderWithin(q.Blob(0), q.Blob(1), top))
      return ERROR_TRANSACTIONAL_CONFLICT;
  return 0;
}

void Store::ReleaseHere(int64_t id) {
  live_.erase(id);
  mine_->Drop(id);
  if (live_.empty()) lastFolder_.Close();
}

void Store::AbortActive(int64_t id) {
  ReleaseHere(id);
  // One database transaction for both.
  bool ok = Exec(db_, "SAVEPOINT drop_txn") && Stmt(db_, "DELETE FROM entry WHERE txn = ?1").Bind(1, id).Run() &&
            Stmt(db_, "UPDATE txn SET state = ?2 WHERE id = ?1").Bind(1, id).Bind(2, kAborted).Run() &&
            Exec(db_, "RELEASE drop_txn");
  if (ok) {
    sweep_.RolledBack(id);
    return;
  }
  // The store took no writes (a full disk): its row still says active, and its
  // owner may be alive, so it is rolled back again at the next hold.
  if (!sqlite3_get_autocommit(db_)) {
    Exec(db_, "ROLLBACK TO drop_txn");
    Exec(db_, "RELEASE drop_txn");
  }
  sweep_.RetryRollback(id);
}

void Store::UnregisterUnusedOwner() {
  if (!db_ || !owners_.registered() || !live_.empty()) return;
  Stmt q(db_, "SELECT 1 FROM txn WHERE owner = ?1 LIMIT 1");
  q.BindText(1, owners_.token());
  if (q.Step() != SQLITE_DONE) return;  // named by a row (whose sweep removes the file), or unknown
  owners_.Unregister();
}

DWORD Store::Begin(DWORD timeoutMs, int64_t* id, std::string* owner) {
  if (DWORD e = OpenForTransactions()) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    UnregisterUnusedOwner();
    return e;
  }
  Hold h(*this, true);
  if (!h.ok()) return h.error();
  if (g_walPages.load(std::memory_order_relaxed) >= kCheckpointPages) {
    sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    g_walPages.store(0, std::memory_order_relaxed);
  }
  sweep_.Tidy();
  int64_t deadline = (timeoutMs && timeoutMs != INFINITE) ? NowMs() + timeoutMs : 0;
  Stmt q(db_, "INSERT INTO txn(owner, state, deadline) VALUES (?1, ?3, ?2)");
  q.BindText(1, owners_.token()).Bind(2, deadline).Bind(3, kActive);
  if (!q.Run()) {
    fprintf(stderr, "varnel: the transaction store in %s cannot be written\n", dir_.c_str());
    UnregisterUnusedOwner();
    return ERROR_RM_NOT_ACTIVE;
  }
  *id = sqlite3_last_insert_rowid(db_);
  *owner = owners_.token();
  live_[*id] = deadline;
  return 0;
}

int Store::State(int64_t id) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  if (!db_) return -1;
  Stmt q(db_, "SELECT state FROM txn WHERE id = ?1");
  q.Bind(1, id);
  return q.Step() == SQLITE_ROW ? static_cast<int>(q.Int(0)) : -1;
}

DWORD Store::CheckActive(int64_t id) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  if (!db_ || pid_ != Pid()) return ERROR_TRANSACTION_NOT_ACTIVE;
  if (LiveHere(id)) return 0;
  Stmt q(db_, "SELECT state, deadline, owner FROM txn WHERE id = ?1");
  q.Bind(1, id);
  if (q.Step() != SQLITE_ROW || q.Int(0) != kActive) {
    ReleaseHere(id);  // ended by another process (its time was up)
    return ERROR_TRANSACTION_NOT_ACTIVE;
  }
  if (owners_.token().empty() || q.Blob(2) != owners_.token()) return ERROR_INVALID_HANDLE;  // a forked child's inherited handle
  int64_t deadline = q.Int(1);
  if (deadline && NowMs() >= deadline) {
    Hold h(*this, true);
    if (h.ok() && State(id) == kActive) AbortActive(id);  // else the next sweep does: its time is up
    return ERROR_TRANSACTION_NOT_ACTIVE;
  }
  return 0;
}

bool Store::IsOwner(const std::string& owner) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  return !owners_.token().empty() && owner == owners_.token();
}

DWORD Store::CheckEndable(int64_t id, const std::string& owner) {
  if (owners_.token().empty() || owner != owners_.token()) return ERROR_INVALID_HANDLE;
  Stmt q(db_, "SELECT owner, state FROM txn WHERE id = ?1");
  q.Bind(1, id);
  if (q.Step() != SQLITE_ROW || q.Blob(0) != owner) return ERROR_INVALID_HANDLE;
  int state = static_cast<int>(q.Int(1));
  // Committing: its names are placed, or recovery will place them.
  if (state == kCommitted || state == kCommitting) return ERROR_TRANSACTION_ALREADY_COMMITTED;
  if (state != kActive) return ERROR_TRANSACTION_ALREADY_ABORTED;
  return 0;
}

DWORD Store::Rollback(int64_t id, const std::string& owner) {
  Hold h(*this, true);
  if (!h.ok()) return h.error();
  if (DWORD e = CheckEndable(id, owner)) return e;
  // Nothing reached the disk: dropping the rows is the whole rollback.
  AbortActive(id);
  return 0;
}

void Store::RollbackClosed(int64_t id, const std::string& owner) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  if (Rollback(id, owner) != ERROR_TIMEOUT || !IsOwner(owner)) return;
  // As a rollback the store did not take: its names are free for this process now,
  // and the next sweep (the next look that finds it pending) writes it for the others.
  ReleaseHere(id);
  sweep_.RetryRollback(id);
}

DWORD Store::Commit(int64_t id, const std::string& owner) {
  Hold h(*this, true);
  if (!h.ok()) return h.error();
  if (DWORD e = CheckEndable(id, owner)) return e;
  if (CheckActive(id)) return ERROR_TRANSACTION_ALREADY_ABORTED;  // expired
  res_.MarkFolderChanges(true);
  DWORD e = ApplyCommit(*this, id);
  res_.SetPending(sweep_.PendingCommits());  // a commit left pending (the store could not be written) stays marked
  res_.MarkFolderChanges(false);
  return e;
}

}  // namespace vktm

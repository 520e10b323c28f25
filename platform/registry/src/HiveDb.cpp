// Opening, checking and (when damaged) replacing the hive file; see HiveDb.h.
// Several processes share the file: WAL mode, a busy timeout, and a flock on
// a side file so that only one process at a time decides a file is damaged.
#include "HiveDb.h"

#include <fcntl.h>
#include <registry/Hive.h>
#include <sqlite/Stmt.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <winerror.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace vreg {

using vsql::CloseDb;
using vsql::Stmt;

namespace {

constexpr int kApplicationId = 0x56524547;  // "VREG"
constexpr int kBusyTimeoutMs = 10000;

enum class Verdict { Ok, Damaged, Unavailable };

const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name BLOB NOT NULL,"
    " fold BLOB NOT NULL, UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS vals(key INTEGER NOT NULL, name BLOB NOT NULL, fold BLOB NOT NULL,"
    " type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, fold));";

std::string ParentDir(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

bool MakeDirs(const std::string& dir) {
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i < dir.size() && dir[i] != '/') continue;
    std::string part = dir.substr(0, i);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Verdict VerdictOf(int rc) {
  int primary = rc & 0xFF;
  if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT || primary == SQLITE_FORMAT) return Verdict::Damaged;
  return Verdict::Unavailable;  // busy, permissions, I/O: nothing says the file is bad
}

// Opens path and checks that it is a sound Varnel hive, creating the schema
// in a new (empty) file. On failure *why says what was wrong.
Verdict TryOpen(const std::string& path, sqlite3** out, std::string* why) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  auto fail = [&](int code, const char* what) {
    *why = std::string(what) + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
    CloseDb(db);
    return VerdictOf(code);
  };
  if (rc != SQLITE_OK) return fail(rc, "cannot open");
  // Closing the last connection would fold a damaged file's log into it and
  // delete the log; the file is judged first, so only a sound hive does that.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // Nothing is written before the file has been judged: a foreign or damaged
  // file must be kept aside exactly as it was.
  int appId = 0;
  int64_t objects = 0;
  {
    Stmt id(db, "PRAGMA application_id");
    if ((rc = id.Step()) != SQLITE_ROW) return fail(rc, "cannot read");
    appId = static_cast<int>(id.Int(0));
    Stmt count(db, "SELECT count(*) FROM sqlite_master");
    if ((rc = count.Step()) != SQLITE_ROW) return fail(rc, "cannot read");
    objects = count.Int(0);
  }
  if (appId != kApplicationId && objects != 0) {
    *why = "not a Varnel registry hive";
    CloseDb(db);
    return Verdict::Damaged;
  }
  {
    // Also a file that holds nothing yet: its header may still be broken (a
    // freelist pointing nowhere), and writing the schema into it would make a
    // hive that fails at its next opening, losing what was written meanwhile.
    Stmt check(db, "PRAGMA integrity_check(1)");  // also index against table: the hive is small
    rc = check.Step();
    if (rc != SQLITE_ROW) return fail(rc, "check failed");
    std::string verdict = check.Blob(0);
    if (verdict != "ok") {
      *why = "integrity check failed: " + verdict;
      CloseDb(db);
      return Verdict::Damaged;
    }
  }
  if (appId == kApplicationId) {
    // Every hive is written in WAL mode from its first write on; one that is not
    // was not left so by us, and switching it would rewrite its header before
    // it is kept aside.
    Stmt mode(db, "PRAGMA journal_mode");
    if ((rc = mode.Step()) != SQLITE_ROW) return fail(rc, "cannot read");
    if (mode.Blob(0) != "wal") {
      *why = "not in the journal mode of a Varnel hive";
      CloseDb(db);
      return Verdict::Damaged;
    }
  }
  if ((rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr)) != SQLITE_OK)
    return fail(rc, "cannot read");
  sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  // A hive that already holds its schema and fixed keys needs no write at all:
  // starting the program must not cost a synced transaction.
  if (appId == kApplicationId) {
    Stmt fixed(db, "SELECT count(*) FROM keys WHERE id IN (?1, ?2)");
    fixed.Bind(1, kCurrentUserRoot).Bind(2, kSoftwareKey);
    if (fixed.Step() == SQLITE_ROW && fixed.Int(0) == 2) {
      sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
      *out = db;
      return Verdict::Ok;
    }
  }
  // A new file, or one cut off while it was set up: make sure the schema and the fixed keys exist.
  std::string init = std::string("BEGIN IMMEDIATE;") + kSchema + "PRAGMA application_id=" +
                     std::to_string(kApplicationId) + ";";
  // The reason is taken before the rollback, which would replace it with its own.
  auto failInit = [&](int code) {
    *why = std::string("cannot initialise: ") + sqlite3_errmsg(db);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    CloseDb(db);
    return VerdictOf(code);
  };
  if ((rc = sqlite3_exec(db, init.c_str(), nullptr, nullptr, nullptr)) != SQLITE_OK) return failInit(rc);
  const std::u16string root = u"HKEY_CURRENT_USER", software = u"Software", softwareFold = u"SOFTWARE";
  Stmt r(db, "INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES(?1, 0, ?2, ?2)");
  r.Bind(1, kCurrentUserRoot).Bind(2, root);
  Stmt s(db, "INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES(?1, ?2, ?3, ?4)");
  s.Bind(1, kSoftwareKey).Bind(2, kCurrentUserRoot).Bind(3, software).Bind(4, softwareFold);
  if ((rc = r.Step()) != SQLITE_DONE || (rc = s.Step()) != SQLITE_DONE ||
      (rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr)) != SQLITE_OK)
    return failInit(rc);
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  *out = db;
  return Verdict::Ok;
}

std::string Timestamp() {
  time_t now = time(nullptr);
  struct tm tm;
  gmtime_r(&now, &tm);
  char buf[32];
  strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// Renames path to a new name beside it that no file has yet; never replaces one.
bool KeepAside(const std::string& path, std::string* aside, int* err) {
  std::string base = path + ".damaged-" + Timestamp();
  for (int n = 1; n < 1000; ++n) {
    std::string candidate = n == 1 ? base : base + "-" + std::to_string(n);
    if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) {
      *aside = candidate;
      // The write-ahead log belongs to the damaged file; the shared-memory index is rebuilt.
      std::string wal = path + "-wal";
      if (access(wal.c_str(), F_OK) == 0) renameat2(AT_FDCWD, wal.c_str(), AT_FDCWD, (candidate + "-wal").c_str(),
                                                    RENAME_NOREPLACE);
      unlink((path + "-shm").c_str());
      return true;
    }
    if (errno == EEXIST) continue;
    *err = errno;
    return false;
  }
  *err = EEXIST;
  return false;
}

bool ReadAll(const std::string& path, std::string* out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out->clear();
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
  close(fd);
  return n == 0;
}

void WriteAll(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return;
  for (size_t off = 0; off < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + off, bytes.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  fsync(fd);
  close(fd);
}

// One line per report: SQLite's check results come in several.
void Report(std::string line) {
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  fprintf(stderr, "varnel: %s\n", line.c_str());
}

}  // namespace

std::string HivePath() {
  const char* config = getenv("XDG_CONFIG_HOME");
  std::string base;
  if (config && *config == '/') {
    base = config;
  } else {
    const char* home = getenv("HOME");
    base = std::string(home ? home : "") + "/.config";
  }
  return base + "/varnel/hive.sqlite";
}

void CloseHive() { HiveDb::Instance().Close(); }

HiveDb& HiveDb::Instance() {
  static HiveDb* hive = new HiveDb;  // outlives static destructors that may still close keys
  return *hive;
}

sqlite3* HiveDb::Db() {
  if (!db_ && !failed_) {
    db_ = Open();
    failed_ = db_ == nullptr;
  }
  return db_;
}

void HiveDb::Close() {
  auto lock = Lock();
  CloseDb(db_);
  db_ = nullptr;
  failed_ = false;
}

sqlite3* HiveDb::Open() {
  const std::string path = HivePath();
  const std::string dir = ParentDir(path);
  if (!MakeDirs(dir)) {
    Report("cannot create the registry folder " + dir + " (" + strerror(errno) + "); settings are not kept.");
    return nullptr;
  }
  // One process at a time checks, and perhaps replaces, the file.
  int lockFd = open((dir + "/hive.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd >= 0)
    while (flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
    }
  struct Unlock {
    int fd;
    ~Unlock() {
      if (fd >= 0) close(fd);
    }
  } unlock{lockFd};

  struct stat st;
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    Report("the registry hive " + path + " is not a file; it is left alone and settings are not kept.");
    return nullptr;
  }
  // The bytes as found: opening may already have written (a journal switch, a
  // failed set-up), and a file found damaged afterwards is kept as it was found.
  std::string found;
  bool hadWal = access((path + "-wal").c_str(), F_OK) == 0;
  struct stat was;
  bool snapshot = stat(path.c_str(), &was) == 0 && was.st_size > 0 && was.st_size < (64 << 20) &&
                  ReadAll(path, &found);
  sqlite3* db = nullptr;
  std::string why;
  Verdict v = TryOpen(path, &db, &why);
  if (v == Verdict::Ok) return db;
  if (v == Verdict::Unavailable) {
    Report("cannot use the registry hive " + path + " (" + why + "); it is left alone and settings are not kept.");
    return nullptr;
  }
  std::string aside;
  int err = 0;
  if (!KeepAside(path, &aside, &err)) {
    Report("the registry hive " + path + " is damaged (" + why + ") and could not be kept aside (" +
           strerror(err) + "); it is left alone and settings are not kept.");
    return nullptr;
  }
  if (snapshot) {
    std::string now;
    if (!ReadAll(aside, &now) || now != found) WriteAll(aside, found);
    if (!hadWal) unlink((aside + "-wal").c_str());
  }
  std::string why2;
  if (TryOpen(path, &db, &why2) != Verdict::Ok) {
    Report("the registry hive " + path + " was damaged (" + why + ") and was kept as " + aside +
           "; a new hive could not be started (" + why2 + ").");
    return nullptr;
  }
  Report("the registry hive " + path + " was damaged (" + why + "); it was kept as " + aside +
         " and a new, empty hive was started.");
  return db;
}

int HiveDb::Begin() { return sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr); }

int HiveDb::Commit() {
  int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) Rollback();
  return rc;
}

void HiveDb::Rollback() {
  if (db_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

LONG ErrorFromSqlite(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK: case SQLITE_DONE: case SQLITE_ROW: return ERROR_SUCCESS;
    case SQLITE_BUSY: case SQLITE_LOCKED: return ERROR_BUSY;
    case SQLITE_CORRUPT: case SQLITE_NOTADB: return ERROR_REGISTRY_CORRUPT;
    case SQLITE_FULL: return ERROR_DISK_FULL;
    case SQLITE_NOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_READONLY: case SQLITE_PERM: case SQLITE_CANTOPEN: return ERROR_ACCESS_DENIED;
    default: return ERROR_CANTWRITE;
  }
}

}  // namespace vreg

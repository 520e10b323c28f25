// Reading the store read-only (see StoreReader.h). Owner liveness is judged
// the store's way: the owner's file in owners/ is locked for as long as its
// process lives, so a lock we can take means the owner is gone.
#include "StoreReader.h"

#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include <ktm/Ktm.h>

namespace txutil {
namespace {

int64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Only "<pid>-<hex>" tokens name a file of owners/; anything else in the
// column must never become a path.
bool ValidToken(const std::string& t) {
  return !t.empty() && t.find_first_not_of("0123456789abcdef-") == std::string::npos && t[0] != '-';
}

OwnerState OwnerOf(const std::string& folder, const std::string& token) {
  if (!ValidToken(token)) return OwnerState::Gone;
  int fd = open((folder + "/owners/" + token).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return OwnerState::Gone;
  // A shared try: it fails while the owner holds its exclusive lock.
  int r;
  do r = flock(fd, LOCK_SH | LOCK_NB);
  while (r != 0 && errno == EINTR);
  bool running = r != 0 && errno == EWOULDBLOCK;
  close(fd);  // drops our lock, if we took one
  return running ? OwnerState::Running : OwnerState::Gone;
}

std::string Column(sqlite3_stmt* st, int col) {
  const void* p = sqlite3_column_blob(st, col);
  int n = sqlite3_column_bytes(st, col);
  return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

ReadResult Failure(sqlite3* db, int rc, std::string* why) {
  *why = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  int primary = rc & 0xFF;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT || primary == SQLITE_FORMAT ? ReadResult::Damaged
                                                                                           : ReadResult::Unreadable;
}

}  // namespace

std::string StoreFolder() {
  const char* x = getenv("XDG_STATE_HOME");
  if (x && *x == '/') return std::string(x) + "/varnel";
  const char* h = getenv("HOME");
  return std::string(h && *h ? h : "/tmp") + "/.local/state/varnel";
}

const char* StateName(int state) {
  switch (state) {
    case 0: return "active";
    case 1: return "committing";
    case 2: return "undoing";
    default: return "unknown";
  }
}

ReadResult ReadLiveTransactions(std::vector<LiveTransaction>* out, std::string* why) {
  out->clear();
  const std::string folder = StoreFolder(), path = folder + "/txn.db";
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return ReadResult::NoStore;
    *why = "cannot examine " + path;
    return ReadResult::Unreadable;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = path + " is not a file";
    return ReadResult::Unreadable;
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  if (rc != SQLITE_OK) {
    ReadResult r = Failure(db, rc, why);
    sqlite3_close(db);
    return r;
  }
  sqlite3_busy_timeout(db, 10000);
  sqlite3_extended_result_codes(db, 1);
  // One read transaction: the rows and their transactions come from one snapshot.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st1 = nullptr;
  rc = sqlite3_prepare_v2(db, "SELECT id, owner, state, deadline FROM txn WHERE state IN (0, 1, 2) ORDER BY id", -1, &st1,
                          nullptr);
  ReadResult result = ReadResult::Ok;
  if (rc != SQLITE_OK) {
    result = Failure(db, rc, why);
  } else {
    int64_t now = NowMs();
    while ((rc = sqlite3_step(st1)) == SQLITE_ROW) {
      LiveTransaction t;
      t.id = sqlite3_column_int64(st1, 0);
      t.owner = Column(st1, 1);
      t.pid = ValidToken(t.owner) ? atol(t.owner.c_str()) : 0;
      t.state = sqlite3_column_int(st1, 2);
      int64_t deadline = sqlite3_column_int64(st1, 3);
      t.expired = deadline != 0 && now >= deadline;
      t.ownerState = OwnerOf(folder, t.owner);
      out->push_back(std::move(t));
    }
    if (rc != SQLITE_DONE) result = Failure(db, rc, why);
  }
  sqlite3_finalize(st1);
  if (result == ReadResult::Ok) {
    sqlite3_stmt* st2 = nullptr;
    rc = sqlite3_prepare_v2(db, "SELECT dirpath, name FROM entry WHERE txn = ?1 ORDER BY dirpath, name", -1, &st2, nullptr);
    if (rc != SQLITE_OK) result = Failure(db, rc, why);
    for (size_t i = 0; result == ReadResult::Ok && i < out->size(); ++i) {
      LiveTransaction& t = (*out)[i];
      sqlite3_reset(st2);
      sqlite3_bind_int64(st2, 1, t.id);
      while ((rc = sqlite3_step(st2)) == SQLITE_ROW) {
        std::string dir = Column(st2, 0), name = Column(st2, 1);
        t.names.push_back(dir == "/" ? "/" + name : dir + "/" + name);
      }
      if (rc != SQLITE_DONE) result = Failure(db, rc, why);
    }
    sqlite3_finalize(st2);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  // An active transaction's names are published beside the database; a
  // record counts for the transaction of its number and owner only.
  std::vector<vktm::TakenName> taken;
  if (result == ReadResult::Ok && !vktm::ReadTakenNames(folder, &taken)) {
    *why = "cannot read " + folder + "/reserved";
    result = ReadResult::Unreadable;
  }
  for (auto& t : *out) {
    for (const auto& n : taken)
      if (n.txn == t.id && n.owner == t.owner) t.names.push_back(n.path);
    std::sort(t.names.begin(), t.names.end());
    t.names.erase(std::unique(t.names.begin(), t.names.end()), t.names.end());
  }
  if (result != ReadResult::Ok) out->clear();
  return result;
}

}  // namespace txutil

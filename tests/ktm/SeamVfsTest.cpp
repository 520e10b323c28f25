// The store's VFS joins each log frame's header and its page into one write.
// The log on disk must hold every commit whole right after it: a copy of the
// files as a crash would leave them (no shared index, so SQLite rebuilds it
// from the log, checking every frame) has every row committed so far.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <sstream>
#include <string>

#include "Db.h"
#include "TempDir.h"

namespace {

int64_t Count(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  int64_t n = -1;
  if (sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    n = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return n;
}

void Copy(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
}

// The rows a process starting now would find, from the files as they are.
int64_t RowsAfterACrash(const vtest::TempDir& tmp, const std::string& path, int round) {
  const std::string copy = tmp.sub("crash" + std::to_string(round) + ".db");
  Copy(path, copy);
  Copy(path + "-wal", copy + "-wal");
  sqlite3* db = nullptr;
  int64_t n = -1;
  if (sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) n = Count(db);
  sqlite3_close(db);
  return n;
}

TEST(SeamVfs, TheLogHoldsEveryCommitWhole) {
  vtest::TempDir tmp;
  const std::string path = tmp.sub("log.db");
  sqlite3* w = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(path.c_str(), &w, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vktm::SeamVfsName()));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(w,
                                    "PRAGMA page_size=1024; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                                    " PRAGMA wal_autocheckpoint=0; CREATE TABLE t(x);",
                                    nullptr, nullptr, nullptr));
  // Small rows (a frame or two per commit) and large ones (overflow pages: many frames).
  for (int i = 1; i <= 120; ++i) {
    const char* insert = i % 10 == 0 ? "INSERT INTO t VALUES (randomblob(5000))" : "INSERT INTO t VALUES (randomblob(300))";
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(w, insert, nullptr, nullptr, nullptr));
    if (i % 7 == 0 || i % 10 == 0) {
      ASSERT_EQ(RowsAfterACrash(tmp, path, i), i) << "after commit " << i;
    }
  }
  // A checkpoint reads the log back through the shim; the log then restarts from its start.
  ASSERT_EQ(SQLITE_OK, sqlite3_wal_checkpoint_v2(w, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr));
  for (int i = 121; i <= 125; ++i) ASSERT_EQ(SQLITE_OK, sqlite3_exec(w, "INSERT INTO t VALUES (1)", nullptr, nullptr, nullptr));
  EXPECT_EQ(RowsAfterACrash(tmp, path, 125), 125);
  vktm::CloseDb(w);
}

}  // namespace

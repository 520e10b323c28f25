// The process's connection to the hive. Opening checks the file: a damaged
// one is renamed aside (never overwritten) and reported on standard error in
// one line, and only then is a fresh hive started; an unreadable one is
// reported and left alone, and the registry then works without a hive.
#pragma once
#include <sqlite3.h>
#include <windef.h>

#include <mutex>
#include <string>

namespace vreg {

// Row ids of the fixed keys.
constexpr int64_t kCurrentUserRoot = 1;
constexpr int64_t kSoftwareKey = 2;
// The parent of the one row that holds the highest key id ever used (see RegDeleteKeyW).
constexpr int64_t kNoParent = -1;

class HiveDb {
 public:
  static HiveDb& Instance();

  // Held for the length of one registry call.
  std::unique_lock<std::recursive_mutex> Lock() { return std::unique_lock<std::recursive_mutex>(mutex_); }
  // The open connection, opening it on first use; null when there is no usable hive.
  sqlite3* Db();
  void Close();

  // A write transaction that takes the write lock at once (no upgrade deadlocks).
  int Begin();
  int Commit();
  void Rollback();

 private:
  HiveDb() = default;
  sqlite3* Open();

  std::recursive_mutex mutex_;
  sqlite3* db_ = nullptr;
  bool failed_ = false;  // reported once; retried only after Close()
};

// A Win32 error for a failed SQLite call.
LONG ErrorFromSqlite(int rc);

}  // namespace vreg

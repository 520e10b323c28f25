// What a store still holds for live transactions (states 0 to 2): the rows of
// their plans in the database and the names they took in the reservation
// file beside it; -1 when the store cannot be read.
#pragma once
#include <sqlite3.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <ktm/Ktm.h>

namespace ktest {

inline long LiveStoreRows() {
  const char* x = getenv("XDG_STATE_HOME");
  const std::string folder = std::string(x ? x : "") + "/varnel";
  std::vector<vktm::TakenName> taken;
  if (!vktm::ReadTakenNames(folder, &taken)) return -1;
  sqlite3* db = nullptr;
  long n = -1;
  if (sqlite3_open_v2((folder + "/txn.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* rows = nullptr;
    sqlite3_stmt* holds = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM entry e JOIN txn t ON t.id = e.txn WHERE t.state IN (0, 1, 2)", -1,
                       &rows, nullptr);
    sqlite3_prepare_v2(db, "SELECT count(*) FROM txn WHERE id = ?1 AND owner = ?2 AND state IN (0, 1, 2)", -1, &holds,
                       nullptr);
    if (rows && holds && sqlite3_step(rows) == SQLITE_ROW) {
      n = static_cast<long>(sqlite3_column_int64(rows, 0));
      for (const auto& t : taken) {
        sqlite3_reset(holds);
        sqlite3_bind_int64(holds, 1, t.txn);
        sqlite3_bind_text(holds, 2, t.owner.data(), static_cast<int>(t.owner.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(holds) == SQLITE_ROW) n += static_cast<long>(sqlite3_column_int64(holds, 0));
      }
    }
    sqlite3_finalize(rows);
    sqlite3_finalize(holds);
  }
  sqlite3_close(db);
  return n;
}

}  // namespace ktest

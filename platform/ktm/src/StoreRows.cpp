// The store's row accessors: a transaction's changes, one row per name in a
// folder, read and written with bound parameters only.
#include <winerror.h>

#include "Db.h"
#include "Store.h"

namespace vktm {
namespace {

const char* const kRowColumns =
    "SELECT id, txn, dirkey, dirpath, name, hides, hide_ino, hide_dir, new_kind, new_dir, src_row, src_ino,"
    " temp_ino, ctime, hide_birth FROM entry ";

Row ReadRow(const Stmt& q) {
  Row r;
  r.id = q.Int(0);
  r.txn = q.Int(1);
  r.dirkey = q.Blob(2);
  r.dirpath = q.Blob(3);
  r.name = q.Blob(4);
  r.hides = q.Int(5) != 0;
  r.hideIno = q.Int(6);
  r.hideDir = q.Int(7) != 0;
  r.newKind = static_cast<int>(q.Int(8));
  r.newDir = q.Int(9) != 0;
  r.srcRow = q.Int(10);
  r.srcIno = q.Int(11);
  r.hasTempIno = !q.IsNull(12);
  r.tempIno = q.Int(12);
  r.ctimeNs = q.Int(13);
  r.hideBirth = q.Int(14);
  return r;
}

}  // namespace

DWORD Store::BeginCall(int64_t id) {
  if (!Exec(db_, "SAVEPOINT tx_call")) return ERROR_RM_NOT_ACTIVE;
  if (!PendingCommits()) return 0;
  Exec(db_, "RELEASE tx_call");  // nothing in it yet
  Sweep();
  if (DWORD e = CheckActive(id)) return e;
  return Exec(db_, "SAVEPOINT tx_call") ? 0 : ERROR_RM_NOT_ACTIVE;
}

bool Store::EndCall(bool keep) {
  bool ok = true;
  if (keep) {
    ok = Exec(db_, "RELEASE tx_call");
    if (ok) return true;
  }
  Exec(db_, "ROLLBACK TO tx_call");
  Exec(db_, "RELEASE tx_call");
  return false;
}

bool Store::RowsOf(int64_t txn, std::vector<Row>* rows) {
  rows->clear();
  Stmt q(db_, (std::string(kRowColumns) + "WHERE txn = ?1 ORDER BY id").c_str());
  q.Bind(1, txn);
  int r;
  while ((r = q.Step()) == SQLITE_ROW) rows->push_back(ReadRow(q));
  return r == SQLITE_DONE;
}

std::vector<Row> Store::RowsIn(int64_t txn, const std::string& dirkey) {
  std::vector<Row> rows;
  Stmt q(db_, (std::string(kRowColumns) + "WHERE txn = ?1 AND dirkey = ?2").c_str());
  q.Bind(1, txn).BindText(2, dirkey);
  while (q.Step() == SQLITE_ROW) rows.push_back(ReadRow(q));
  return rows;
}

bool Store::FindRow(int64_t txn, const std::string& dirkey, const std::string& name, Row* row) {
  Stmt q(db_, (std::string(kRowColumns) + "WHERE txn = ?1 AND dirkey = ?2 AND name = ?3").c_str());
  q.Bind(1, txn).BindText(2, dirkey).Bind(3, name);
  if (q.Step() != SQLITE_ROW) return false;
  *row = ReadRow(q);
  return true;
}

bool Store::RowById(int64_t id, Row* row) {
  Stmt q(db_, (std::string(kRowColumns) + "WHERE id = ?1").c_str());
  q.Bind(1, id);
  if (q.Step() != SQLITE_ROW) return false;
  *row = ReadRow(q);
  return true;
}

bool Store::HasFolderRows(int64_t txn) {
  Stmt q(db_, "SELECT 1 FROM entry WHERE txn = ?1 AND ((hides AND hide_dir) OR (new_kind <> 0 AND new_dir)) LIMIT 1");
  q.Bind(1, txn);
  return q.Step() == SQLITE_ROW;
}

bool Store::HasRowsBelow(int64_t txn, const std::string& path) {
  Stmt q(db_, "SELECT 1 FROM entry WHERE txn = ?1 AND (dirpath = ?2 OR substr(dirpath, 1, length(?3)) = ?3) LIMIT 1");
  q.Bind(1, txn).Bind(2, path).Bind(3, path + "/");
  return q.Step() == SQLITE_ROW;
}

bool Store::PutRow(Row* r) {
  if (r->id == 0) {
    Stmt q(db_, "INSERT INTO entry(txn, dirkey, dirpath, name, hides, hide_ino, hide_dir, new_kind, new_dir,"
                " src_row, src_ino, temp_ino, ctime, hide_birth) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11,"
                " NULL, ?12, ?13)");
    q.Bind(1, r->txn).BindText(2, r->dirkey).Bind(3, r->dirpath).Bind(4, r->name).Bind(5, r->hides);
    q.Bind(6, r->hideIno).Bind(7, r->hideDir).Bind(8, r->newKind).Bind(9, r->newDir).Bind(10, r->srcRow);
    q.Bind(11, r->srcIno).Bind(12, r->ctimeNs).Bind(13, r->hideBirth);
    if (!q.Run()) return false;
    r->id = sqlite3_last_insert_rowid(db_);
    return true;
  }
  Stmt q(db_, "UPDATE entry SET hides = ?2, hide_ino = ?3, hide_dir = ?4, new_kind = ?5, new_dir = ?6,"
              " src_row = ?7, src_ino = ?8, ctime = ?9, hide_birth = ?10 WHERE id = ?1");
  q.Bind(1, r->id).Bind(2, r->hides).Bind(3, r->hideIno).Bind(4, r->hideDir).Bind(5, r->newKind);
  q.Bind(6, r->newDir).Bind(7, r->srcRow).Bind(8, r->srcIno).Bind(9, r->ctimeNs).Bind(10, r->hideBirth);
  return q.Run();
}

bool Store::DeleteRow(int64_t id) { return Stmt(db_, "DELETE FROM entry WHERE id = ?1").Bind(1, id).Run(); }

DWORD Store::Conflict(int64_t txn, const std::string& dirkey, const std::string& name) {
  std::vector<int64_t> dead;
  DWORD result = 0;
  {
    Stmt q(db_, "SELECT t.id, t.state, t.owner, t.deadline FROM entry e JOIN txn t ON t.id = e.txn"
                " WHERE e.dirkey = ?1 AND e.name = ?2 AND e.txn <> ?3 AND t.state BETWEEN 0 AND 2");
    q.BindText(1, dirkey).Bind(2, name).Bind(3, txn);
    while (q.Step() == SQLITE_ROW) {
      if (TxnLive(q.Int(0), static_cast<int>(q.Int(1)), q.Blob(2), q.Int(3))) result = ERROR_TRANSACTIONAL_CONFLICT;
      else dead.push_back(q.Int(0));
    }
  }
  for (int64_t id : dead) Drop(id);  // callers hold the exclusive lock
  return result;
}

bool Store::SetState(int64_t id, int state, bool durable) {
  live_.erase(id);
  if (durable) Exec(db_, "PRAGMA synchronous=FULL");
  bool ok = Exec(db_, "BEGIN IMMEDIATE");
  ok = ok && Stmt(db_, "UPDATE txn SET state = ?2 WHERE id = ?1").Bind(1, id).Bind(2, state).Run();
  if (ok && (state == kCommitted || state == kAborted)) {
    ok = Stmt(db_, "DELETE FROM entry WHERE txn = ?1").Bind(1, id).Run();
    ok = ok && Stmt(db_, "DELETE FROM placed WHERE txn = ?1").Bind(1, id).Run();
  }
  ok = ok && Exec(db_, "COMMIT");
  if (!ok) Exec(db_, "ROLLBACK");
  if (durable) Exec(db_, "PRAGMA synchronous=NORMAL");
  return ok;
}

bool Store::RecordTempInodes(const std::vector<Row>& rows) {
  Exec(db_, "PRAGMA synchronous=FULL");
  bool ok = Exec(db_, "BEGIN IMMEDIATE");
  for (const auto& r : rows)
    if (ok && r.hasTempIno) ok = Stmt(db_, "UPDATE entry SET temp_ino = ?2 WHERE id = ?1").Bind(1, r.id).Bind(2, r.tempIno).Run();
  ok = ok && Exec(db_, "COMMIT");
  Exec(db_, "PRAGMA synchronous=NORMAL");
  if (!ok) Exec(db_, "ROLLBACK");
  return ok;
}

bool Store::MarkPlaced(int64_t id) {
  Exec(db_, "PRAGMA synchronous=FULL");
  bool ok = Stmt(db_, "INSERT OR IGNORE INTO placed(txn) VALUES (?1)").Bind(1, id).Run();
  Exec(db_, "PRAGMA synchronous=NORMAL");
  return ok;
}

bool Store::IsPlaced(int64_t id) {
  Stmt q(db_, "SELECT 1 FROM placed WHERE txn = ?1");
  q.Bind(1, id);
  return q.Step() == SQLITE_ROW;
}

}  // namespace vktm

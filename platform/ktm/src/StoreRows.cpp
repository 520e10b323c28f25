// The store's row accessors: a live transaction's rows (this process's, in
// LiveRows) with the names they take, and a commit's plan in the database,
// read and written with bound parameters only.
#include <fcntl.h>
#include <sys/stat.h>
#include <winerror.h>

#include <unordered_map>
#include <unordered_set>

#include <files/Sys.h>

#include "Db.h"
#include "LiveRows.h"
#include "SetAside.h"
#include "Store.h"

namespace vktm {
namespace {

const char* const kRowColumns =
    "SELECT id, txn, dirkey, dirpath, name, hides, hide_ino, hide_dir, new_kind, new_dir, src_row, src_ino,"
    " temp_ino, ctime, hide_birth, hide_size, hide_mtime, hide_ctime, hide_gen, temp_tag FROM entry ";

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
  r.hideSize = q.Int(15);
  r.hideMtimeNs = q.Int(16);
  r.hideCtimeNs = q.Int(17);
  r.hasHideGen = !q.IsNull(18);
  r.hideGen = static_cast<uint32_t>(q.Int(18));
  if (!q.IsNull(19)) r.tag = q.Blob(19);
  return r;
}

// One database transaction of body's writes, rolled back when body or the
// commit fails; durable asks for its commit to be synced.
template <typename Body>
bool Transaction(sqlite3* db, bool durable, Body body) {
  if (durable) Exec(db, "PRAGMA synchronous=FULL");
  bool ok = Exec(db, "BEGIN IMMEDIATE") && body() && Exec(db, "COMMIT");
  if (!ok) Exec(db, "ROLLBACK");
  if (durable) Exec(db, "PRAGMA synchronous=NORMAL");
  return ok;
}

}  // namespace

DWORD Store::BeginCall(int64_t id) {
  if (sweep_.MaybePending()) {
    sweep_.Run();
    if (DWORD e = CheckActive(id)) return e;
  }
  mine_->BeginCall();
  return 0;
}

bool Store::EndCall(bool keep) {
  bool ok = keep;
  if (ok) {
    // Published last: a name is taken only with the row that takes it.
    std::vector<Reservation> taken;
    for (const Row* r : mine_->CallAdded()) taken.push_back({r->txn, owners_.token(), r->dirkey, r->dirpath, r->name});
    ok = res_.Append(taken);
  }
  mine_->EndCall(ok);
  return ok;
}

bool Store::RowsOf(int64_t txn, std::vector<Row>* rows) {
  rows->clear();
  Stmt q(db_, (std::string(kRowColumns) + "WHERE txn = ?1 ORDER BY id").c_str());
  q.Bind(1, txn);
  int r;
  while ((r = q.Step()) == SQLITE_ROW) rows->push_back(ReadRow(q));
  return r == SQLITE_DONE;
}

std::vector<Row> Store::LiveRowsOf(int64_t txn) { return mine_->All(txn); }
std::vector<Row> Store::RowsIn(int64_t txn, const std::string& dirkey) { return mine_->In(txn, dirkey); }
bool Store::FindRow(int64_t txn, const std::string& dirkey, const std::string& name, Row* row) {
  return mine_->Find(txn, dirkey, name, row);
}
bool Store::RowById(int64_t id, Row* row) { return mine_->ById(id, row); }
bool Store::HasFolderRows(int64_t txn) { return mine_->HasFolderRows(txn); }
bool Store::ChangesName(int64_t txn, const std::string& name) { return mine_->ChangesName(txn, name); }
bool Store::HasRowsBelow(int64_t txn, const std::string& path) {
  if (mine_->HasBelow(txn, path)) return true;
  // The same folders reached by other paths (a link on the way): compared by
  // key, up the real parents of each folder the transaction changed.
  struct stat st;
  if (vsys::FstatAt(AT_FDCWD, path.c_str(), &st, 0) != 0) return false;
  std::unordered_set<std::string> seen;
  for (const auto& r : mine_->All(txn))
    if (seen.insert(r.dirkey).second && FolderWithin(r.dirkey, r.dirpath, st)) return true;
  return false;
}

bool Store::PutRow(Row* r) {
  mine_->Put(r);
  return true;
}

DWORD Store::Conflict(int64_t txn, const std::string& dirkey, const std::string& name) {
  std::vector<int64_t> dead;
  DWORD result = 0;
  for (const auto& h : res_.Find(dirkey, name)) {
    if (h.txn == txn && h.owner == owners_.token()) continue;
    if (sweep_.Holds(h.txn, h.owner, &dead)) result = ERROR_TRANSACTIONAL_CONFLICT;
  }
  if (res_.MaybePending()) {
    // Rows of commits in progress (a cut-off one that could not be completed yet).
    Stmt q(db_, "SELECT t.id, t.state, t.owner, t.deadline FROM entry e JOIN txn t ON t.id = e.txn"
                " WHERE e.dirkey = ?1 AND e.name = ?2 AND e.txn <> ?3 AND t.state BETWEEN ?4 AND ?5");
    q.BindText(1, dirkey).Bind(2, name).Bind(3, txn).Bind(4, kActive).Bind(5, kUndoing);
    while (q.Step() == SQLITE_ROW) {
      if (sweep_.Live(q.Int(0), static_cast<int>(q.Int(1)), q.Blob(2), q.Int(3))) result = ERROR_TRANSACTIONAL_CONFLICT;
      else dead.push_back(q.Int(0));
    }
  }
  for (int64_t id : dead)
    if (State(id) == kActive) AbortActive(id);  // callers hold the exclusive lock
  return result;
}

DWORD Store::ConflictAbove(int64_t txn, const std::string& dirpath) {
  bool pending = res_.MaybePending();
  if (!pending && !res_.AnyOther(txn, owners_.token())) return 0;  // nobody else holds a name
  std::string parent = "/";
  for (size_t i = 1; i < dirpath.size();) {
    size_t end = dirpath.find('/', i);
    if (end == std::string::npos) end = dirpath.size();
    std::string comp = dirpath.substr(i, end - i);
    struct stat st;
    // A name no record is of is held by no one (the plans of commits under
    // way are looked up by folder, so then every folder is).
    if ((pending || res_.AnyNamed(comp)) && vsys::FstatAt(AT_FDCWD, parent.c_str(), &st, 0) == 0)
      if (DWORD c = Conflict(txn, DirKey(st.st_dev, st.st_ino), comp)) return c;
    parent = (parent == "/" ? "" : parent) + "/" + comp;
    i = end + 1;
  }
  return 0;
}

bool Store::WritePlan(int64_t id, std::vector<Row>* rows) {
  // The rows stay as they are until the plan is written: a failed write leaves
  // the transaction active, its rows with it.
  std::vector<size_t> plan;
  plan.reserve(rows->size());
  for (size_t i = 0; i < rows->size(); ++i)
    if ((*rows)[i].hides || (*rows)[i].newKind != kNothing) plan.push_back(i);  // a reservation only needs no step
  // Temporary names nobody can foresee, one tag per row, in one call.
  std::string tags(kTagBytes * plan.size(), '\0');
  if (!tags.empty() && vsys::GetRandom(&tags[0], tags.size()) != 0) return false;
  // Row ids become the database's, in the order made; a move names its source by them.
  std::unordered_map<int64_t, int64_t> ids;
  ids.reserve(plan.size());
  auto newId = [&](int64_t old) {
    auto it = ids.find(old);
    return it != ids.end() ? it->second : 0;
  };
  res_.SetPending(true);  // before the state can say so
  bool ok = Transaction(db_, true, [&] {
    int64_t base = 0;
    {
      Stmt q(db_, "SELECT coalesce(max(id), 0) FROM entry");
      if (q.Step() != SQLITE_ROW) return false;
      base = q.Int(0);
    }
    ids.clear();
    for (size_t i = 0; i < plan.size(); ++i) ids[(*rows)[plan[i]].id] = base + 1 + static_cast<int64_t>(i);
    Stmt q(db_, "INSERT INTO entry(id, txn, dirkey, dirpath, name, hides, hide_ino, hide_dir, new_kind, new_dir,"
                " src_row, src_ino, temp_ino, ctime, hide_birth, hide_size, hide_mtime, hide_ctime, hide_gen, temp_tag) VALUES"
                " (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, NULL, ?13, ?14, ?15, ?16, ?17, ?18, ?19)");
    for (size_t i = 0; i < plan.size(); ++i) {
      const Row& r = (*rows)[plan[i]];
      // The strings are bound where they are: neither the rows nor the tags change until the statement ends.
      q.Reset();
      q.Bind(1, base + 1 + static_cast<int64_t>(i)).Bind(2, r.txn).BindTextKept(3, r.dirkey).BindKept(4, r.dirpath);
      q.BindKept(5, r.name).Bind(6, r.hides).Bind(7, r.hideIno).Bind(8, r.hideDir).Bind(9, r.newKind);
      q.Bind(10, r.newDir).Bind(11, r.newKind == kMoved ? newId(r.srcRow) : r.srcRow).Bind(12, r.srcIno);
      q.Bind(13, r.ctimeNs).Bind(14, r.hideBirth).Bind(15, r.hideSize).Bind(16, r.hideMtimeNs).Bind(17, r.hideCtimeNs);
      if (r.hasHideGen) q.Bind(18, static_cast<int64_t>(r.hideGen));
      else q.BindNull(18);
      q.BindBytes(19, tags.data() + i * kTagBytes, kTagBytes);
      if (!q.Run()) return false;
    }
    Stmt state(db_, "UPDATE txn SET state = ?2 WHERE id = ?1 AND state = ?3");
    return state.Bind(1, id).Bind(2, kCommitting).Bind(3, kActive).Run() && sqlite3_changes(db_) == 1;
  });
  if (!ok) return false;
  std::vector<Row> written;
  written.reserve(plan.size());
  for (size_t i = 0; i < plan.size(); ++i) {
    Row& r = (*rows)[plan[i]];
    if (r.newKind == kMoved) r.srcRow = newId(r.srcRow);
    r.id = ids[r.id];
    r.tag.assign(tags, i * kTagBytes, kTagBytes);
    written.push_back(std::move(r));
  }
  ReleaseHere(id);
  rows->swap(written);
  return true;
}

bool Store::SupersedePlan(int64_t id) {
  // A real change of a page (SQLite writes no frame for an unchanged row), undone
  // in the same database transaction: its frames go where the plan's were.
  return Transaction(db_, true, [&] {
    return Stmt(db_, "UPDATE txn SET deadline = deadline + 1 WHERE id = ?1").Bind(1, id).Run() &&
           Stmt(db_, "UPDATE txn SET deadline = deadline - 1 WHERE id = ?1").Bind(1, id).Run();
  });
}

bool Store::DeletePlanRows(int64_t txn) {
  // Most often the plan is all the table holds (live rows stay in their
  // process): then the table is emptied whole, which SQLite does without
  // visiting each row and index entry.
  Stmt other(db_, "SELECT 1 FROM entry WHERE txn <> ?1 LIMIT 1");
  int r = other.Bind(1, txn).Step();
  if (r == SQLITE_DONE) return Stmt(db_, "DELETE FROM entry").Run();
  if (r != SQLITE_ROW) return false;
  return Stmt(db_, "DELETE FROM entry WHERE txn = ?1").Bind(1, txn).Run();
}

bool Store::SetState(int64_t id, int state, bool durable) {
  // A commit durably marked placed, its drops made and synced: should the end
  // mark be lost, a recovery only repeats drops that find nothing left to do.
  if (durable && state == kCommitted && IsPlaced(id)) durable = false;
  ReleaseHere(id);
  return Transaction(db_, durable, [&] {
    if (!Stmt(db_, "UPDATE txn SET state = ?2 WHERE id = ?1").Bind(1, id).Bind(2, state).Run()) return false;
    if (state != kCommitted && state != kAborted) return true;
    return DeletePlanRows(id) && Stmt(db_, "DELETE FROM placed WHERE txn = ?1").Bind(1, id).Run();
  });
}

bool Store::RecordTempInodes(const std::vector<Row>& rows, bool durable) {
  return Transaction(db_, durable, [&] {
    Stmt q(db_, "UPDATE entry SET temp_ino = ?2 WHERE id = ?1");
    for (const auto& r : rows) {
      if (!r.hasTempIno) continue;
      q.Reset();
      if (!q.Bind(1, r.id).Bind(2, r.tempIno).Run()) return false;
    }
    return true;
  });
}

bool Store::MarkPlaced(int64_t id) {
  Exec(db_, "PRAGMA synchronous=FULL");
  bool ok = Stmt(db_, "INSERT OR IGNORE INTO placed(txn) VALUES (?1)").Bind(1, id).Run();
  Exec(db_, "PRAGMA synchronous=NORMAL");
  return ok;
}

bool Store::PlanPending(int64_t txn, const std::string& tag) {
  Stmt q(db_, "SELECT 1 FROM txn t JOIN entry e ON e.txn = t.id WHERE t.id = ?1 AND t.state BETWEEN ?3 AND ?4"
              " AND e.temp_tag = ?2 LIMIT 1");
  q.Bind(1, txn).Bind(2, tag).Bind(3, kCommitting).Bind(4, kUndoing);
  return q.Step() != SQLITE_DONE;  // a failed look cannot tell it is over
}

bool Store::IsPlaced(int64_t id) {
  Stmt q(db_, "SELECT 1 FROM placed WHERE txn = ?1");
  q.Bind(1, id);
  return q.Step() == SQLITE_ROW;
}

}  // namespace vktm

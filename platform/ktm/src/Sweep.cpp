// The store's sweep and the liveness of transactions it rests on: a
// transaction lives (holds its names) while it is committing and not yet
// placed, or undoing, or while it is active, its owner alive and its time not up.
#include "Sweep.h"

#include "Commit.h"
#include "Db.h"
#include "Store.h"

namespace vktm {

bool Sweeper::Live(int64_t id, int state, const std::string& owner, int64_t deadline) {
  // A commit marked placed has every name at its final entry; what is left (its
  // drops) touches only its temporary names. Holding the names would refuse them
  // for good where its recovery cannot go on (its folder moved away).
  if (state == kCommitting) {
    // Asked per row of a conflict's query: a placed commit stays placed, so it is remembered.
    if (placed_.count(id)) return false;
    if (!s_.IsPlaced(id)) return true;
    placed_.insert(id);
    return false;
  }
  if (state == kUndoing) return true;
  if (state != kActive || unwritten_.count(id)) return false;
  if (deadline && NowMs() >= deadline) return false;
  return s_.owners_.Alive(owner);
}

bool Sweeper::UnendedTransactions(std::vector<Unended>* out) {
  Stmt q(s_.db_, "SELECT id, state, owner, deadline FROM txn WHERE state BETWEEN ?1 AND ?2");
  q.Bind(1, kActive).Bind(2, kUndoing);
  int r;
  while ((r = q.Step()) == SQLITE_ROW) out->push_back({q.Int(0), static_cast<int>(q.Int(1)), q.Blob(2), q.Int(3)});
  return r == SQLITE_DONE;
}

bool Sweeper::Holds(int64_t txn, const std::string& owner, std::vector<int64_t>* dead) {
  if (owner == s_.owners_.token() && s_.LiveHere(txn)) return true;
  std::string key = std::to_string(txn) + " " + owner;
  if (settled_.count(key)) return false;
  int state, r;
  int64_t deadline = 0;
  bool same = false;
  {
    Stmt q(s_.db_, "SELECT state, owner, deadline FROM txn WHERE id = ?1");
    q.Bind(1, txn);
    r = q.Step();
    if (r == SQLITE_ROW) {
      state = static_cast<int>(q.Int(0));
      same = q.Blob(1) == owner;
      deadline = q.Int(2);
    }
  }
  if (r != SQLITE_ROW && r != SQLITE_DONE) return true;  // unknown: the name stays taken
  // Gone, another store's transaction of that number, or ended: for good.
  if (r == SQLITE_DONE || !same || state > kUndoing) {
    settled_.insert(key);
    return false;
  }
  if (Live(txn, state, owner, deadline)) return true;
  // Active, but its owner is gone or its time is up, which does not change back.
  if (dead) dead->push_back(txn);
  settled_.insert(key);
  return false;
}

void Sweeper::Tidy() {
  Reservations& res = s_.res_;
  uint64_t used = res.Used();
  if (used == 0) return;
  std::vector<Unended> list;
  if (!UnendedTransactions(&list)) return;
  bool anyLive = false;
  for (const auto& t : list) {
    if (Live(t.id, t.state, t.owner, t.deadline)) anyLive = true;
    else if (t.state == kActive) s_.AbortActive(t.id);
  }
  if (!anyLive) {
    res.Empty();
    keptAtTidy_ = 0;
    return;
  }
  // Compacted only once it is mostly records that hold nothing any more.
  if (used < (1u << 20) || used < 2 * keptAtTidy_) return;
  res.Compact([&](int64_t txn, const std::string& owner) { return Holds(txn, owner, nullptr); });
  keptAtTidy_ = res.Used();
}

void Sweeper::Run() {
  sqlite3* db = s_.db_;
  std::vector<Unended> list;
  UnendedTransactions(&list);  // those read are swept; the rest wait for the next sweep
  for (const auto& t : list) {
    if (t.state == kActive) {
      if (!Live(t.id, t.state, t.owner, t.deadline)) s_.AbortActive(t.id);
    } else {
      s_.res_.MarkFolderChanges(true);
      Recover(s_, t.id, t.state);
    }
  }
  s_.res_.MarkFolderChanges(false);
  // Finished transactions are of use only to their own process, while it lives;
  // rows whose transaction row is gone belong to nobody (ids are never reused,
  // AUTOINCREMENT, but such rows must not be left as reservations).
  Stmt(db, "DELETE FROM entry WHERE txn NOT IN (SELECT id FROM txn WHERE state BETWEEN ?1 AND ?2)")
      .Bind(1, kActive)
      .Bind(2, kUndoing)
      .Run();
  Stmt(db, "DELETE FROM placed WHERE txn NOT IN (SELECT id FROM txn WHERE state = ?1)").Bind(1, kCommitting).Run();
  std::vector<std::string> owners;
  {
    Stmt q(db, "SELECT DISTINCT owner FROM txn WHERE state BETWEEN ?1 AND ?2");
    q.Bind(1, kCommitted).Bind(2, kAborted);
    while (q.Step() == SQLITE_ROW) owners.push_back(q.Blob(0));
  }
  for (const auto& o : owners)
    if (!s_.owners_.Alive(o))
      Stmt(db, "DELETE FROM txn WHERE owner = ?1 AND state BETWEEN ?2 AND ?3")
          .BindText(1, o)
          .Bind(2, kCommitted)
          .Bind(3, kAborted)
          .Run();
  s_.res_.SetPending(PendingCommits());
}

bool Sweeper::PendingCommits() {
  // A range, not an IN list: SQLite builds a temporary table for each run of an IN list.
  Stmt q(s_.db_, "SELECT 1 FROM txn WHERE state BETWEEN ?1 AND ?2 LIMIT 1");
  q.Bind(1, kCommitting).Bind(2, kUndoing);
  int r = q.Step();
  return r != SQLITE_DONE;  // a failed look cannot tell there is none
}

bool Sweeper::MaybePending() { return !unwritten_.empty() || (s_.res_.MaybePending() && PendingCommits()); }

void Sweeper::Forget() {
  settled_.clear();
  placed_.clear();
  unwritten_.clear();
}

}  // namespace vktm

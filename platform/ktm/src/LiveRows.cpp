#include "LiveRows.h"

namespace vktm {
namespace {

// Rows about folders stand in the way of paths below them (ResolveFolder).
bool AboutFolder(const Row& r) { return (r.hides && r.hideDir) || (r.newKind != kNothing && r.newDir); }

}  // namespace

const std::string& LiveRows::Key(const std::string& dirkey, const std::string& name) const {
  return NameKey(&key_, dirkey, name);
}

void LiveRows::Track(Txn& t, const Row& r, int sign) {
  if (AboutFolder(r)) t.folderRows += sign;
  if (!(r.hides || r.newKind != kNothing)) return;
  // A name counted down to nothing keeps its entry: the update of a row counts it down and up again.
  size_t h = std::hash<std::string>()(r.name);
  if (sign > 0) ++t.changedNames[h];
  else if (auto it = t.changedNames.find(h); it != t.changedNames.end()) --it->second;
}

bool LiveRows::Find(int64_t txn, const std::string& dirkey, const std::string& name, Row* row) const {
  auto t = txns_.find(txn);
  if (t == txns_.end()) return false;
  auto it = t->second.byName.find(Key(dirkey, name));
  if (it == t->second.byName.end()) return false;
  *row = t->second.rows[it->second];
  return true;
}

bool LiveRows::ById(int64_t id, Row* row) const {
  auto it = ids_.find(id);
  if (it == ids_.end()) return false;
  *row = txns_.at(it->second.first).rows[it->second.second];
  return true;
}

std::vector<Row> LiveRows::In(int64_t txn, const std::string& dirkey) const {
  std::vector<Row> out;
  auto t = txns_.find(txn);
  if (t == txns_.end()) return out;
  auto d = t->second.byDir.find(dirkey);
  if (d == t->second.byDir.end()) return out;
  out.reserve(d->second.size());
  for (size_t i : d->second) out.push_back(t->second.rows[i]);
  return out;
}

std::vector<Row> LiveRows::All(int64_t txn) const {
  auto t = txns_.find(txn);
  return t == txns_.end() ? std::vector<Row>() : t->second.rows;
}

bool LiveRows::HasFolderRows(int64_t txn) const {
  auto t = txns_.find(txn);
  return t != txns_.end() && t->second.folderRows > 0;
}

bool LiveRows::ChangesName(int64_t txn, const std::string& name) const {
  auto t = txns_.find(txn);
  if (t == txns_.end()) return false;
  auto it = t->second.changedNames.find(std::hash<std::string>()(name));
  return it != t->second.changedNames.end() && it->second > 0;
}

bool LiveRows::HasBelow(int64_t txn, const std::string& path) const {
  auto t = txns_.find(txn);
  if (t == txns_.end()) return false;
  const std::string prefix = path + "/";
  for (const auto& r : t->second.rows)
    if (r.dirpath == path || r.dirpath.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

void LiveRows::Put(Row* r) {
  Txn& t = txns_[r->txn];
  if (r->id == 0) {
    r->id = next_++;
    size_t at = t.rows.size();
    t.rows.push_back(*r);
    t.byName[Key(r->dirkey, r->name)] = at;
    t.byDir[r->dirkey].push_back(at);
    ids_[r->id] = {r->txn, at};
    Track(t, *r, 1);
    if (inCall_) journal_.push_back({r->txn, at, true, Row()});
    return;
  }
  auto it = ids_.find(r->id);
  if (it == ids_.end()) return;
  Row& cur = t.rows[it->second.second];
  if (inCall_) journal_.push_back({r->txn, it->second.second, false, cur});
  Track(t, cur, -1);
  // The name and folder of a row never change: they are its key.
  std::string dirkey = cur.dirkey, dirpath = cur.dirpath, name = cur.name;
  cur = *r;
  cur.dirkey = dirkey;
  cur.dirpath = dirpath;
  cur.name = name;
  Track(t, cur, 1);
}

void LiveRows::Drop(int64_t txn) {
  auto t = txns_.find(txn);
  if (t == txns_.end()) return;
  for (const auto& r : t->second.rows) ids_.erase(r.id);
  txns_.erase(t);
  std::vector<Undo> kept;
  for (auto& u : journal_)
    if (u.txn != txn) kept.push_back(std::move(u));
  journal_.swap(kept);
}

void LiveRows::Clear() {
  txns_.clear();
  ids_.clear();
  journal_.clear();
  inCall_ = false;
}

void LiveRows::BeginCall() {
  journal_.clear();
  inCall_ = true;
}

std::vector<const Row*> LiveRows::CallAdded() const {
  std::vector<const Row*> out;
  for (const auto& u : journal_)
    if (u.added) out.push_back(&txns_.at(u.txn).rows[u.at]);
  return out;
}

void LiveRows::EndCall(bool keep) {
  inCall_ = false;
  if (!keep) {
    for (auto u = journal_.rbegin(); u != journal_.rend(); ++u) {
      Txn& t = txns_.at(u->txn);
      Row& cur = t.rows[u->at];
      Track(t, cur, -1);
      if (!u->added) {
        cur = u->before;
        Track(t, cur, 1);
        continue;
      }
      // Added rows are the last ones of their transaction, undone newest first.
      t.byName.erase(Key(cur.dirkey, cur.name));
      t.byDir[cur.dirkey].pop_back();
      if (t.byDir[cur.dirkey].empty()) t.byDir.erase(cur.dirkey);
      ids_.erase(cur.id);
      t.rows.pop_back();
    }
  }
  journal_.clear();
}

}  // namespace vktm

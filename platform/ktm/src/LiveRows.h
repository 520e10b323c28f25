// The rows of this process's live transactions, in memory: only the process
// that owns a transaction reads or changes them, and they end with it (a
// crash rolls back, so nothing of them needs to outlive the process). What
// other processes must see, the names taken, is in Reservations; the rows
// reach the database as the commit's plan. A call's changes are journaled,
// so a failed call leaves none.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "Store.h"

namespace vktm {

class LiveRows {
 public:
  bool Find(int64_t txn, const std::string& dirkey, const std::string& name, Row* row) const;
  bool ById(int64_t id, Row* row) const;
  std::vector<Row> In(int64_t txn, const std::string& dirkey) const;
  // In the order made.
  std::vector<Row> All(int64_t txn) const;
  bool HasFolderRows(int64_t txn) const;
  // Whether a row of txn may hide or put something at a name spelt name, in any
  // folder (false: surely none; names are told apart by their hash only).
  bool ChangesName(int64_t txn, const std::string& name) const;
  // Whether a row lies in the folder at path or below it.
  bool HasBelow(int64_t txn, const std::string& path) const;
  // Inserts (id 0: an id is given) or updates.
  void Put(Row* row);
  void Drop(int64_t txn);
  void Clear();

  void BeginCall();
  // The rows the call made (each a name newly taken).
  std::vector<const Row*> CallAdded() const;
  void EndCall(bool keep);

 private:
  struct Txn {
    std::vector<Row> rows;
    std::unordered_map<std::string, size_t> byName;               // dirkey '\0' name
    std::unordered_map<std::string, std::vector<size_t>> byDir;   // dirkey
    int folderRows = 0;
    // Hash of a name -> rows that change a name of that hash (0: none left); a
    // collision only costs a look that finds nothing.
    std::unordered_map<size_t, int> changedNames;
  };
  struct Undo {
    int64_t txn;
    size_t at;
    bool added;
    Row before;
  };
  void Track(Txn& t, const Row& r, int sign);
  // dirkey '\0' name, in a buffer kept for the next look.
  const std::string& Key(const std::string& dirkey, const std::string& name) const;

  std::unordered_map<int64_t, Txn> txns_;
  std::unordered_map<int64_t, std::pair<int64_t, size_t>> ids_;  // row id -> transaction, position
  int64_t next_ = 1;
  bool inCall_ = false;
  std::vector<Undo> journal_;
  mutable std::string key_;
};

}  // namespace vktm

// Which transactions still hold their names, and the sweep that ends the
// others: active ones whose owner died or whose time is up are rolled back,
// cut-off commits completed (or their undoing finished), and what only dead
// owners could use removed. Runs under the store's exclusive lock.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace vktm {

class Store;

class Sweeper {
 public:
  explicit Sweeper(Store& s) : s_(s) {}

  // Rolls back dead or expired transactions and completes cut-off commits.
  void Run();
  // Between calls: empties or compacts the reservation file.
  void Tidy();
  // Whether transaction txn, taken by owner, still holds the names it took.
  // A transaction found ended for good is remembered; an active one whose
  // owner is gone or whose time is up is added to dead, when given.
  bool Holds(int64_t txn, const std::string& owner, std::vector<int64_t>* dead);
  // Whether the transaction of that row in txn still lives.
  bool Live(int64_t id, int state, const std::string& owner, int64_t deadline);
  // Whether a commit is under way or cut off; true when that cannot be told.
  bool PendingCommits();
  // PendingCommits, asked of the database only while the reservation file's hint
  // is set; also true while a rollback waits to be written again.
  bool MaybePending();
  // An active transaction ended here whose rollback the store did not take (a
  // full disk): ended for this process, written again by the next sweep.
  void RetryRollback(int64_t id) { unwritten_.insert(id); }
  void RolledBack(int64_t id) { unwritten_.erase(id); }
  // Drops what was learnt of the store's transactions.
  void Forget();

 private:
  struct Unended {
    int64_t id;
    int state;
    std::string owner;
    int64_t deadline;
  };
  // The transactions not ended yet; false when they could not all be read.
  bool UnendedTransactions(std::vector<Unended>* out);

  Store& s_;
  std::unordered_set<std::string> settled_;  // "txn owner" of reservations that hold nothing any more
  std::unordered_set<int64_t> unwritten_;
  std::unordered_set<int64_t> placed_;  // commits found marked placed, which they stay until they end
  uint64_t keptAtTidy_ = 0;  // bytes the last compaction kept
};

}  // namespace vktm

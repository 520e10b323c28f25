// The names live transactions hold, published to every process of the store
// without a database transaction: a file beside the database ("reserved"),
// mapped by each process, to which a transacted call appends one record per
// name it takes. Each process indexes the records it has not seen yet when it
// next looks. A record says only that its transaction (with its owner's
// token) touched the name; whether that still holds is the transaction's
// state in the database, so records are never taken back one by one: the file
// is emptied when no transaction is live, and compacted when it grows.
//
// Every access is under the store's lock: shared to look, exclusive to change.
// A process that dies while it changes the file leaves it consistent: a
// record counts only once the header's end has moved past it, and a
// compaction copies the kept records aside before it moves them, marking the
// copy, so whoever comes next completes it.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vktm {

struct Reservation {
  int64_t txn = 0;
  std::string owner, dirkey, dirpath, name;
};

class Reservations {
 public:
  Reservations() = default;
  ~Reservations();
  Reservations(const Reservations&) = delete;
  Reservations& operator=(const Reservations&) = delete;

  // Under the exclusive lock: opens (making it when missing) the file at path.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return base_ != nullptr; }

  // Under the exclusive lock. False when the file could not grow (a full
  // disk): then nothing was added.
  bool Append(const std::vector<Reservation>& add);
  // Under any hold: the transactions (with their owners) that took dirkey/name.
  struct Holder {
    int64_t txn;
    std::string owner;
  };
  std::vector<Holder> Find(const std::string& dirkey, const std::string& name);
  // Under any hold: the transactions (with their owners) that took a name in dirkey.
  std::vector<Holder> FindIn(const std::string& dirkey);
  // Under any hold: every folder a name was taken in, with the path it was
  // reached by and its takers.
  struct Folder {
    std::string dirkey, dirpath;
    std::vector<Holder> holders;
  };
  std::vector<Folder> Folders();
  // Under any hold: whether a name spelt name may have been taken, in any folder
  // (false: surely not; names are told apart by their hash only).
  bool AnyNamed(const std::string& name);
  // Under any hold: whether any record is of a transaction other than txn of owner.
  bool AnyOther(int64_t txn, const std::string& owner);
  // Under the exclusive lock: keeps only the records of transactions for which
  // keep(txn, owner) holds.
  template <typename Keep>
  bool Compact(Keep keep) {
    std::vector<Reservation> all, kept;
    if (!ReadRecords(&all)) return false;
    for (auto& r : all)
      if (keep(r.txn, r.owner)) kept.push_back(std::move(r));
    return Rewrite(kept);
  }
  // Under the exclusive lock: no records at all, without reading them.
  bool Empty() { return Rewrite({}); }
  // Bytes of records in the file.
  uint64_t Used();
  // A hint kept beside the records: set before a commit's plan is written and
  // cleared once no commit is in progress, so that a look for a cut-off commit
  // costs no database read while none is. True when the file is not open.
  // Lost with the page cache at a power failure, so every process also looks
  // in the database when it first opens the store.
  bool MaybePending() const;
  void SetPending(bool on);
  // A count kept beside the records, odd while a commit or a recovery may be
  // changing folders: a reader that finds it even and the same after reading
  // a folder saw no commit half-applied, without holding the store's lock.
  uint64_t FolderChanges() const;
  // Under the exclusive lock: odd (on) before the first folder is touched, even after.
  void MarkFolderChanges(bool on);

  // A read-only look at the file at path (for tools); false when it is missing
  // or unreadable.
  static bool ReadFile(const std::string& path, std::vector<Reservation>* out);

 private:
  bool Remap(uint64_t size);
  // Stores through the mapping are unsynced writes of the file to the seam's trace.
  void Traced(uint64_t at, uint64_t len) const;
  // Maps as much as the header's records need (the file may have grown in
  // another process); false when the header is not sound.
  bool Follow(uint64_t* at, uint64_t* len);
  bool Grow(uint64_t need);
  void FinishCompaction();
  void CatchUp();
  // Adds one record to what this process has indexed.
  void Index(const Reservation& r);
  // Drops all this process has indexed, to read the records again from the first.
  void ForgetIndex();
  bool ReadRecords(std::vector<Reservation>* out);
  bool Rewrite(const std::vector<Reservation>& kept);

  int fd_ = -1;
  unsigned char* base_ = nullptr;
  uint64_t mapped_ = 0;
  // What this process has indexed: the file's generation and how far.
  uint64_t gen_ = 0;
  uint64_t phase_ = 0;
  uint64_t seen_ = 0;
  std::unordered_map<std::string, std::vector<Holder>> index_;
  std::unordered_map<std::string, std::vector<Holder>> byFolder_;  // dirkey; one entry per transaction
  std::unordered_map<std::string, std::string> folderPath_;          // dirkey -> the first path it was reached by
  std::unordered_set<size_t> names_;  // the hash of every name taken, whatever its folder
  std::string key_;  // NameKey's buffer
};

// dirkey '\0' name, built in *buf, which is kept for the next look (a name is
// looked up on every call).
inline const std::string& NameKey(std::string* buf, const std::string& dirkey, const std::string& name) {
  buf->assign(dirkey).push_back('\0');
  buf->append(name);
  return *buf;
}

}  // namespace vktm

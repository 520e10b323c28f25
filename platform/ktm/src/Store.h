// The transaction store: one SQLite database per user (WAL, synchronous=FULL)
// under $XDG_STATE_HOME/varnel, shared by every process of the platform.
//
// A transaction's changes are rows, one per name it changed in a folder: the
// committed entry the name hides (deleted or moved away, by inode) and what
// the transaction puts there (a new file, a new folder, or an entry moved from
// another row). Folders are keyed by "dev:ino", so a path alias or a moved
// folder keeps its key. While the transaction is active its rows live in its
// own process (LiveRows) and the names it took are published to the others in
// the reservation file beside the database (Reservations): a transacted call
// writes no database transaction. A name stays taken for as long as its
// transaction lives, also once its row changes nothing (a chain of changes
// that came back). At commit the rows become the plan in the database:
// txn(id, owner, state, deadline) and entry rows, from which a cut-off commit
// is completed.
//
// Locks: "lock" is taken shared by every plain write, exclusively by whatever
// writes the store or applies a commit. Readers take no lock while they read a
// folder: a commit marks the reservation file's count of folder changes before
// and after (FolderChanges), and a read that overlapped one runs again. No
// wait for the lock is without a bound: a process stopped while it holds it
// cannot be told from a slow one, so a waiter gives up with ERROR_TIMEOUT
// (writers: the store's bound; readers: a short one). Each process holding
// transactions keeps an exclusive flock on its own file in owners/; the kernel
// drops it when the process dies, which is how others see the owner is gone
// (Owners.h), and the sweep ends such transactions (Sweep.h).
#pragma once
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windef.h>
#include <winerror.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <files/Guard.h>

#include "LastFolder.h"
#include "Owners.h"
#include "Reservations.h"
#include "Sweep.h"

namespace vktm {

// Stored in txn.state. The SQL names ranges of them (BETWEEN kActive AND
// kUndoing: not ended yet), so their order is fixed.
enum TxState : int { kActive = 0, kCommitting = 1, kUndoing = 2, kCommitted = 3, kAborted = 4 };
static_assert(kActive < kCommitting && kCommitting < kUndoing && kUndoing < kCommitted && kCommitted < kAborted);
enum NewKind : int { kNothing = 0, kNewFile = 1, kNewDir = 2, kMoved = 3 };

struct Row {
  int64_t id = 0;
  int64_t txn = 0;
  std::string dirkey, dirpath, name;
  bool hides = false;      // the committed entry `name` (hideIno) leaves at commit
  int64_t hideIno = 0;
  int64_t hideBirth = 0;   // its birth time (ns, 0 unknown): a reused inode is another entry
  bool hideDir = false;
  // What else the transaction saw of it (Identity.h): size and times of what
  // is not a folder (hideCtimeNs 0: unknown, as in rows of older stores), and
  // where the file system keeps no birth time, the inode generation.
  int64_t hideSize = 0, hideMtimeNs = 0, hideCtimeNs = 0;
  bool hasHideGen = false;
  uint32_t hideGen = 0;
  int newKind = kNothing;  // what `name` holds in the transaction's view
  bool newDir = false;
  int64_t srcRow = 0;      // kMoved: the row whose hidden entry comes here
  int64_t srcIno = 0;
  bool hasTempIno = false;  // kNewFile/kNewDir: the inode made for it (a folder under the temporary name)
  int64_t tempIno = 0;
  int64_t ctimeNs = 0;
  std::string tag;  // random bytes naming its temporary entries (empty in plans of earlier stores)
};

std::string DirKey(dev_t dev, ino_t ino);
// Whether the folder keyed dirkey, reached at dirpath, is the folder top or
// lies below it, going up its real parents (a path may go through a link).
bool FolderWithin(const std::string& dirkey, const std::string& dirpath, const struct stat& top);
int64_t NowMs();

class LiveRows;

class Store : public vfiles::NamespaceGuard {
 public:
  static Store& Get();

  // 0, or ERROR_RM_METADATA_CORRUPT (damaged: kept aside) / ERROR_RM_NOT_ACTIVE
  // (cannot be created or written), each reported with one line on stderr.
  DWORD OpenForTransactions();

  // Process mutex plus the shared or exclusive file lock; nests. An outermost
  // exclusive hold first completes a cut-off commit, unless sweep is false
  // (a transacted call looks for one itself and then checks its transaction
  // again: BeginCall).
  class Hold {
   public:
    Hold(Store& s, bool exclusive, bool sweep = true);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    bool ok() const { return ok_; }
    // Why the hold could not be taken (ERROR_TIMEOUT, ERROR_RM_NOT_ACTIVE).
    DWORD error() const { return error_; }

   private:
    Store& s_;
    bool ok_;
    DWORD error_ = ERROR_RM_NOT_ACTIVE;
    bool prevExclusive_ = false;
  };

  // The process mutex only, the store open: for a look at this process's own
  // rows and at folders that runs without the file lock (ReadUnchanged).
  class Look {
   public:
    explicit Look(Store& s);
    ~Look();
    Look(const Look&) = delete;
    Look& operator=(const Look&) = delete;
    bool ok() const { return ok_; }

   private:
    Store& s_;
    bool ok_;
  };

  // *owner is the token the transaction was begun under: ids start again in a
  // new store, so a handle names its transaction by both.
  DWORD Begin(DWORD timeoutMs, int64_t* id, std::string* owner);
  // Whether owner is this process's token in the store it uses now.
  bool IsOwner(const std::string& owner);
  // 0 for a live transaction of this process; an expired one is rolled back first.
  DWORD CheckActive(int64_t id);
  int State(int64_t id);
  // Rollback and Commit refuse (ERROR_INVALID_HANDLE) a transaction not begun
  // under owner in this process's store: a forked child's inherited handle, or
  // one begun in a store since replaced.
  DWORD Rollback(int64_t id, const std::string& owner);
  // The last handle went: rolled back now, or, when the store is held past
  // the bound, by this process's next sweep (it is ended here at once).
  void RollbackClosed(int64_t id, const std::string& owner);
  DWORD Commit(int64_t id, const std::string& owner);

  // A commit's plan in the database, in the order made; false when it could not be read.
  bool RowsOf(int64_t txn, std::vector<Row>* rows);
  // The rows of a live transaction of this process (LiveRows).
  std::vector<Row> LiveRowsOf(int64_t txn);
  std::vector<Row> RowsIn(int64_t txn, const std::string& dirkey);
  bool FindRow(int64_t txn, const std::string& dirkey, const std::string& name, Row* row);
  bool RowById(int64_t id, Row* row);
  bool HasFolderRows(int64_t txn);
  // Whether a row of the live transaction txn may change a name spelt name, in any folder (false: surely not).
  bool ChangesName(int64_t txn, const std::string& name);
  // Whether the transaction changed anything inside the folder at path, at any depth.
  bool HasRowsBelow(int64_t txn, const std::string& path);
  bool PutRow(Row* row);  // insert (id 0) or update, inside a transacted call
  // ERROR_TRANSACTIONAL_CONFLICT when another live transaction holds the name.
  DWORD Conflict(int64_t txn, const std::string& dirkey, const std::string& name);
  // The same for the name of any folder on the way to dirpath: another live
  // transaction that removed or moved one away takes what is inside with it.
  DWORD ConflictAbove(int64_t txn, const std::string& dirpath);
  bool SetState(int64_t id, int state, bool durable);
  // Durably: the rows that change something become the commit's plan (their
  // ids are the database's from then on) and the state "committing". False
  // when the store cannot be written: the transaction is still active then.
  bool WritePlan(int64_t id, std::vector<Row>* rows);
  // After a failed WritePlan: a synced write over the end of the log, where the
  // plan may lie whole (its own sync failed after its frames were written) for
  // the next process to find. True when it was made; the transaction stays active.
  bool SupersedePlan(int64_t id);
  // A transacted call's row changes apply all together or not at all, and the
  // names it takes are published when it ends. A cut-off commit is completed
  // first; 0, or why the call cannot go on (its transaction may end then too).
  DWORD BeginCall(int64_t id);
  bool EndCall(bool keep);  // false when nothing was kept
  // The new entries' inodes (temp_ino); durable syncs the write.
  bool RecordTempInodes(const std::vector<Row>& rows, bool durable);
  // Durably: every final name of the commit holds its entry, only drops remain.
  bool MarkPlaced(int64_t id);
  bool IsPlaced(int64_t id);
  // Whether the commit of txn whose first row carries tag is still in the
  // store's hands (committing or undoing): its set-aside entries are its own.
  bool PlanPending(int64_t txn, const std::string& tag);
  // Puts back what a commit cut off, its plan lost with the store, left under
  // temporary names in the folder at dirpath (SetAside.h). Entries left where
  // they are, reported on stderr.
  int PutBackSetAside(const std::string& dirpath);
  // A journal of a pending commit found in its own folder at another path (the
  // folder renamed since): its recovery looks for that folder (by inode) there.
  void FolderFoundAt(const std::string& ino, const std::string& path);
  const std::map<std::string, std::string>& FoldersFound() const { return foldersFound_; }

  // Undo decisions recorded beside the database, for when it cannot be
  // written (UndoMarks.cpp). Prepare takes their space up front.
  bool PrepareUndoMarks();
  bool MarkUndone(int64_t id);
  bool IsMarkedUndone(int64_t id);
  void ClearUndone(int64_t id);
  std::string UndoMarksPath() const;

  // NamespaceGuard, for the plain functions.
  DWORD BeginShared() override;
  void EndShared() override;
  DWORD BeginRead(const std::string& dir, uint64_t* token) override;
  bool Unchanged(const std::string& dir, uint64_t token) override;
  DWORD CheckName(dev_t dev, ino_t ino, const std::string& name) override;
  DWORD CheckInside(dev_t dev, ino_t ino) override;
  DWORD CheckBelow(dev_t dev, ino_t ino) override;
  bool SetAsideFound(const std::string& dir) override;
  // ERROR_TRANSACTIONAL_CONFLICT when a live transaction other than txn holds a
  // name inside the folder dirkey.
  DWORD ConflictInside(int64_t txn, const std::string& dirkey);
  // The same for a name in the folder (dev, ino) or in any folder below it.
  DWORD ConflictBelow(int64_t txn, dev_t dev, ino_t ino);

  // The folder of the last transacted call (LastFolder.h), closed with the
  // last live transaction of this process.
  LastFolder& lastFolder() { return lastFolder_; }

  sqlite3* db() { return db_; }
  const std::string& folder() const { return dir_; }
  std::string DatabasePath() const { return dir_ + "/txn.db"; }

 private:
  friend class Sweeper;

  Store() = default;
  // waitMs: how long to wait for the lock when the store is first opened (-1: the writers' bound).
  bool EnsureOpen(bool create, DWORD* error, int waitMs = -1);
  // BeginShared with a bound of waitMs for the lock.
  DWORD TakeShared(int waitMs);
  DWORD OpenDatabase(bool create);
  // Whether the lock file held open, and the database, are still the ones at their paths.
  bool LockCurrent();
  // Lets go of the store this process had open: the connection, the lock and
  // owner files, and all it knew of its transactions (their rows, the
  // reservation file's mapping, the last folder), to start afresh at the next
  // use. inherited: in a forked child, whose connection is its parent's: left
  // unclosed, and the lock descriptors closed, never unlocked.
  void LetGoOfStore(bool inherited);
  // After a failed Begin: the owner file goes when no row names it, since only
  // rows lead a sweep to it; the next Begin registers again.
  void UnregisterUnusedOwner();
  // Whether id is a transaction this process began, not ended since, whose time is not up.
  bool LiveHere(int64_t id);
  // Whether a commit under way (its plan written) changes names in the folder at
  // dir; true when that cannot be told. Read without the file lock.
  bool CommitUnderWayIn(const std::string& dir);
  // 0 when id is an active transaction begun under owner in this process's
  // store, else why it cannot be rolled back or committed.
  DWORD CheckEndable(int64_t id, const std::string& owner);
  // What this process holds for its transaction id, no longer live here: its
  // rows, its place among the live ones, and with the last one the last folder.
  void ReleaseHere(int64_t id);
  // Rolls back the active transaction id: ReleaseHere, then its rows in the
  // store go and its state becomes aborted (written again by the next sweep
  // when the store takes no writes).
  void AbortActive(int64_t id);
  // Inside a database transaction: the rows of txn's plan go.
  bool DeletePlanRows(int64_t txn);

  std::recursive_mutex mu_;
  pid_t pid_ = 0;
  std::string dir_;
  sqlite3* db_ = nullptr;
  dev_t dbDev_ = 0;  // the database file db_ was opened on
  ino_t dbIno_ = 0;
  int lockFd_ = -1;
  struct timespec lockCtime_ {};  // the lock file's change time when last found at its path
  Owners owners_{dir_};
  int depth_ = 0;
  bool exclusive_ = false;
  std::vector<bool> sharedStack_;  // per BeginShared: whether it took part in the lock
  // This process's transactions begun and not ended since: id to deadline (ms, 0 none).
  // Another process ends one only once its owner is dead or its deadline passed, so
  // while it is listed and before its deadline it is active without asking the store.
  // Any change of its state here takes it off, and the store is asked again.
  std::unordered_map<int64_t, int64_t> live_;
  std::unique_ptr<LiveRows> mine_;
  Reservations res_;
  Sweeper sweep_{*this};
  LastFolder lastFolder_;
  // Folders whose journals could not all be put back, with the change time
  // they had then: tried again only once something in them changed.
  std::unordered_map<std::string, int64_t> setAsideLeft_;
  std::map<std::string, std::string> foldersFound_;  // folder inode -> the path its journal was found at
  bool folderFound_ = false;                          // a new one since the last sweep
};

}  // namespace vktm

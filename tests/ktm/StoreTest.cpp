// A damaged or unwritable store: CreateTransaction fails with a clear code and
// one line on standard error, the damaged file is kept aside untouched, and
// the plain file functions keep working. A replaced store is followed, and a
// commit's end takes only its own rows from the store.
#include <gtest/gtest.h>
#include <sqlite/Stmt.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "KtmTestUtil.h"
#include "TempDir.h"

using namespace ktest;

namespace {

std::vector<std::string> Matching(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& [name, _] : Disk(dir))
    if (name.compare(0, prefix.size(), prefix) == 0) out.push_back(name);
  return out;
}

TEST(Store, DamagedStoreIsReportedAndKeptAside) {
  vtest::TempDir home, work;
  std::string store = home.sub("varnel");
  mkdir(store.c_str(), 0700);
  const std::string garbage(4096, 'G');
  Touch(store + "/txn.db", garbage);
  std::vector<std::string> env = {"XDG_STATE_HOME=" + home.path()};

  auto lines = Lines(RunHelper({"create-transaction"}, env, true));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("varnel: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "error 6802");  // ERROR_RM_METADATA_CORRUPT
  auto aside = Matching(store, "txn.db.damaged-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(Slurp(store + "/" + aside[0]), garbage) << "kept as it was";

  EXPECT_EQ(RunHelper({"try", "create", work.sub("x")}, env), "0\n") << "plain functions still work";
  EXPECT_EQ(RunHelper({"create-transaction"}, env), "ok\n") << "a fresh store replaces it";
  EXPECT_EQ(Slurp(store + "/" + aside[0]), garbage) << "never overwritten";
}

TEST(Store, TheFoldersMadeForANewStoreAreSyncedIntoTheirParents) {
  // The same new store, once below a state folder that exists and once two
  // folders deeper: only those two folders' entries make the difference.
  vtest::TempDir here, deeper;
  auto syncs = [](const std::string& home) {
    auto words = Lines(RunHelper({"create-transaction-syncs"}, {"XDG_STATE_HOME=" + home}));
    EXPECT_EQ(words.size(), 1u);
    EXPECT_EQ(words.empty() ? "" : words[0].substr(0, 3), "ok ");
    return words.empty() ? -1L : atol(words[0].c_str() + 3);
  };
  long base = syncs(here.path());
  EXPECT_GT(base, 0);
  EXPECT_EQ(syncs(deeper.sub("a/b")), base + 2);
}

TEST(Store, PlainFunctionsIgnoreADamagedStoreWithoutTouchingIt) {
  vtest::TempDir home, work;
  std::string store = home.sub("varnel");
  mkdir(store.c_str(), 0700);
  Touch(store + "/lock");
  Touch(store + "/txn.db", std::string(4096, 'G'));
  std::vector<std::string> env = {"XDG_STATE_HOME=" + home.path()};
  Touch(work.sub("f"));
  EXPECT_EQ(RunHelper({"list", work.path()}, env), "f\n");
  EXPECT_EQ(RunHelper({"try", "delete", work.sub("f")}, env), "0\n");
  EXPECT_EQ(Slurp(store + "/txn.db"), std::string(4096, 'G'));
}

TEST(Store, UnwritableStoreIsReported) {
  vtest::TempDir home;
  Touch(home.sub("file"));
  std::vector<std::string> env = {"XDG_STATE_HOME=" + home.sub("file")};  // a file, so no folder can be made below it
  auto lines = Lines(RunHelper({"create-transaction"}, env, true));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("varnel: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "error 6801");  // ERROR_RM_NOT_ACTIVE
}

// Several processes meet the damaged store at once: it is set aside exactly
// once, each process either reports the damage or works on the fresh store.
TEST(Store, ProcessesMeetingADamagedStoreAtOnceSetItAsideOnce) {
  vtest::TempDir home;
  std::string store = home.sub("varnel");
  mkdir(store.c_str(), 0700);
  const std::string garbage(8192, 'G');
  Touch(store + "/txn.db", garbage);
  std::vector<std::string> env = {"XDG_STATE_HOME=" + home.path()};
  std::vector<Child> kids;
  for (int i = 0; i < 4; ++i) kids.push_back(Spawn({"create-transaction"}, env));
  int damaged = 0, ok = 0;
  for (auto& k : kids) {
    std::string out = k.ReadAll();
    k.Wait();
    damaged += out == "error 6802\n";
    ok += out == "ok\n";
  }
  EXPECT_EQ(damaged, 1);
  EXPECT_EQ(ok, 3);
  auto aside = Matching(store, "txn.db.damaged-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(Slurp(store + "/" + aside[0]), garbage);
}

// A store cut short (its file truncated) is damage too, not an empty store.
TEST(Store, TruncatedStoreIsReportedAndKeptAside) {
  vtest::TempDir home, work;
  std::vector<std::string> env = {"XDG_STATE_HOME=" + home.path()};
  std::string db = home.sub("varnel/txn.db");
  for (int i = 0; i < 40; ++i) Touch(work.sub("f" + std::to_string(i)));
  // Enough history that the file spans several pages, checkpointed into it
  // (the store itself checkpoints only a long log).
  for (int i = 0; i < 5; ++i) ASSERT_EQ(RunHelper({"create-transaction"}, env), "ok\n");
  sqlite3* conn = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &conn), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(conn, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(conn);
  struct stat st;
  ASSERT_EQ(::stat(db.c_str(), &st), 0);
  ASSERT_GT(st.st_size, 4096);
  ASSERT_EQ(::truncate(db.c_str(), st.st_size / 2 + 100), 0);
  ::unlink((db + "-wal").c_str());
  ::unlink((db + "-shm").c_str());
  auto lines = Lines(RunHelper({"create-transaction"}, env, true));
  ASSERT_EQ(lines.size(), 2u) << lines[0];
  EXPECT_EQ(lines[1], "error 6802");
  EXPECT_EQ(Matching(home.sub("varnel"), "txn.db.damaged-").size(), 1u);
}

int64_t CountOf(sqlite3* db, const char* sql) {
  vsql::Stmt q(db, sql);
  return q.Step() == SQLITE_ROW ? q.Int(0) : -1;
}

// The end of a commit removes its plan's rows and only those: rows of another
// transaction still in the store (here an active one of this same process, so
// that no sweep ends it) stay, and with none the table is left empty.
TEST(Store, ACommitsEndRemovesOnlyItsOwnRows) {
  for (int others : {0, 3}) {
    SCOPED_TRACE(std::to_string(others) + " rows of another transaction");
    vtest::TempDir work;
    Touch(work.sub("a"), "a");
    Touch(work.sub("m"), "m");
    HANDLE tx = NewTransaction();
    ASSERT_NE(tx, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(DeleteFileTransactedW(W(work.sub("a")).c_str(), tx));
    ASSERT_TRUE(MoveFileTransactedW(W(work.sub("m")).c_str(), W(work.sub("m2")).c_str(), nullptr, nullptr, 0, tx));
    ASSERT_TRUE(CreateDirectoryTransactedW(nullptr, W(work.sub("d")).c_str(), nullptr, tx));
    sqlite3* db = nullptr;
    std::string path = std::string(getenv("XDG_STATE_HOME")) + "/varnel/txn.db";
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    std::string sql =
        "INSERT INTO txn(owner, state, deadline) SELECT owner, 0, 0 FROM txn WHERE state = 0 LIMIT 1;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(others) + ")"
        " INSERT INTO entry(txn, dirkey, dirpath, name, hides, hide_ino, hide_dir, new_kind, new_dir)"
        " SELECT (SELECT max(id) FROM txn), '1:2', '/elsewhere', 'kept' || i, 1, 7, 0, 0, 0 FROM n"
        " WHERE " + std::to_string(others) + " > 0;";
    ASSERT_TRUE(vsql::Exec(db, sql.c_str())) << sqlite3_errmsg(db);
    EXPECT_TRUE(CommitTransaction(tx)) << GetLastError();
    CloseHandle(tx);
    EXPECT_EQ(Disk(work.path()), (std::map<std::string, std::string>{{"d", "<dir>"}, {"m2", "m"}}));
    EXPECT_EQ(CountOf(db, "SELECT count(*) FROM entry WHERE name LIKE 'kept%'"), others);
    EXPECT_EQ(CountOf(db, "SELECT count(*) FROM entry"), others) << "rows of the commit are left";
    EXPECT_EQ(CountOf(db, "SELECT count(*) FROM placed"), 0);
    vsql::Exec(db, "DELETE FROM entry; UPDATE txn SET state = 4 WHERE state = 0;");
    vsql::CloseDb(db);
  }
}

// The store replaced while a process has it open (someone cleaned the state
// folder, or another process set a damaged store aside): the process goes over
// to the new store, instead of keeping locks and reservations nobody else sees.
enum class Replaced { Folder, Database, Lock, LockMovedAway };
class StoreReplaced : public ::testing::TestWithParam<Replaced> {};

TEST_P(StoreReplaced, AProcessFollowsItsStore) {
  vtest::TempDir work;
  Touch(work.sub("a"), "a");
  Touch(work.sub("b"), "b");
  HANDLE mine = NewTransaction();
  ASSERT_NE(mine, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Names(work.path()), (std::vector<std::string>{"a", "b"}));
  std::string folder = std::string(getenv("XDG_STATE_HOME")) + "/varnel";
  if (GetParam() == Replaced::Folder) {
    ASSERT_EQ(system(("rm -rf '" + folder + "'").c_str()), 0);
  } else if (GetParam() == Replaced::Lock) {
    // Only the lock file, put back by someone: locks on the old one exclude nobody.
    Touch(folder + "/lock.new", "");
    ASSERT_EQ(::rename((folder + "/lock.new").c_str(), (folder + "/lock").c_str()), 0);
  } else if (GetParam() == Replaced::LockMovedAway) {
    // Only moved aside, still linked: the next process to open the store makes a new one.
    ASSERT_EQ(::rename((folder + "/lock").c_str(), (folder + "/lock.old").c_str()), 0);
  } else {
    // Damaged beneath this process (its own connection never reads the bad
    // part): another process sets it aside and starts a fresh store.
    // Its log goes with it, as when the store sets a damaged one aside: a log
    // left beside the new file would lend it the old one's pages.
    ASSERT_EQ(::rename((folder + "/txn.db").c_str(), (folder + "/elsewhere.db").c_str()), 0);
    ASSERT_EQ(::rename((folder + "/txn.db-wal").c_str(), (folder + "/elsewhere.db-wal").c_str()), 0);
    Touch(folder + "/txn.db", std::string(4096, 'G'));
    ASSERT_EQ(RunHelper({"create-transaction"}), "error 6802\n");
  }
  Child other = Spawn({"hold", work.path()});  // a new store: creates "new", renames a to a2, deletes b
  ASSERT_EQ(other.ReadLine(), "ready");
  HANDLE h = CreateFileW(W(work.sub("new")).c_str(), GENERIC_READ, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE) << "the other process's reservation holds here too";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TRANSACTIONAL_CONFLICT));
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  EXPECT_FALSE(DeleteFileW(W(work.sub("b")).c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TRANSACTIONAL_CONFLICT));
  // The transaction of the removed store is gone with it, and says so.
  EXPECT_FALSE(DeleteFileTransactedW(W(work.sub("a")).c_str(), mine));
  HANDLE free = CreateFileTransactedW(W(work.sub("free")).c_str(), GENERIC_READ, 0, nullptr, CREATE_NEW, 0, nullptr, mine,
                                      nullptr, nullptr);
  EXPECT_EQ(free, INVALID_HANDLE_VALUE) << "a name nobody holds, in a transaction that is gone";
  if (free != INVALID_HANDLE_VALUE) CloseHandle(free);
  HANDLE again = NewTransaction();
  ASSERT_NE(again, INVALID_HANDLE_VALUE) << "a new transaction lives in the new store";
  EXPECT_FALSE(DeleteFileTransactedW(W(work.sub("b")).c_str(), again));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TRANSACTIONAL_CONFLICT));
  other.Kill();
  other.Wait();
  EXPECT_TRUE(DeleteFileTransactedW(W(work.sub("b")).c_str(), again)) << "its owner died: " << GetLastError();
  CloseHandle(again);
  CloseHandle(mine);
  EXPECT_EQ(Disk(work.path()), (std::map<std::string, std::string>{{"a", "a"}, {"b", "b"}}));
}

// A new store numbers its transactions from the start again: a handle of the
// removed store must not reach the transaction of the same number in the new one.
TEST(StoreReplacedHandles, AHandleOfTheRemovedStoreReachesNoTransactionOfTheNewOne) {
  vtest::TempDir work;
  HANDLE old = NewTransaction();
  ASSERT_NE(old, INVALID_HANDLE_VALUE);
  std::string folder = std::string(getenv("XDG_STATE_HOME")) + "/varnel";
  ASSERT_EQ(system(("rm -rf '" + folder + "'").c_str()), 0);
  HANDLE fresh = NewTransaction();
  ASSERT_NE(fresh, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(CreateDirectoryTransactedW(nullptr, W(work.sub("kept")).c_str(), nullptr, fresh));
  EXPECT_FALSE(CreateDirectoryTransactedW(nullptr, W(work.sub("stray")).c_str(), nullptr, old))
      << "the old handle's transaction is gone with its store";
  EXPECT_FALSE(CommitTransaction(old));
  CloseHandle(old);  // must not roll back the new store's transaction
  EXPECT_TRUE(CommitTransaction(fresh)) << GetLastError();
  CloseHandle(fresh);
  EXPECT_EQ(Disk(work.path()), (std::map<std::string, std::string>{{"kept", "<dir>"}}));
}

INSTANTIATE_TEST_SUITE_P(Ways, StoreReplaced,
                         ::testing::Values(Replaced::Folder, Replaced::Database, Replaced::Lock, Replaced::LockMovedAway),
                         [](const auto& info) {
                           return info.param == Replaced::Folder     ? "FolderRemoved"
                                  : info.param == Replaced::Database ? "DamagedAndSetAside"
                                  : info.param == Replaced::Lock     ? "LockFileReplaced"
                                                                     : "LockFileMovedAway";
                         });

}  // namespace

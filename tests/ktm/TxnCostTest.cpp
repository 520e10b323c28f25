// What transactions cost in syncs, from CreateTransaction to the commit (each
// case in a fresh store of its own, a child process), and in looks per call;
// and that the store's log stays bounded although not checkpointed at every begin.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include <files/Sys.h>

#include "KtmTestUtil.h"
#include "TempDir.h"

using namespace ktest;

namespace {

struct Mix {
  const char* name;
  int creates, renames, deletes;
};

// Syncs of one whole transaction of mix in a fresh store, -1 when it failed.
long WholeTransactionSyncs(const Mix& m) {
  vtest::TempDir home, work;
  for (int i = 0; i < m.renames + m.deletes; ++i) Touch(work.sub("f" + std::to_string(i)));
  auto lines = Lines(RunHelper({"transaction-syncs", work.path(), std::to_string(m.creates), std::to_string(m.renames),
                                std::to_string(m.deletes)},
                               {"XDG_STATE_HOME=" + home.path()}));
  if (lines.size() != 1 || lines[0].compare(0, 3, "ok ") != 0) {
    ADD_FAILURE() << m.name << ": " << (lines.empty() ? "no output" : lines[0]);
    return -1;
  }
  return atol(lines[0].c_str() + 3);
}

class TxnSyncs : public ::testing::TestWithParam<Mix> {};

// The plan, the folder's placement, the mark that all is placed and the
// drops: no more, whatever the size, and none for a transaction that changed nothing.
TEST_P(TxnSyncs, AWholeTransactionSyncsAtMostFourTimesWhateverItsSize) {
  const Mix& m = GetParam();
  long one = WholeTransactionSyncs({m.name, m.creates ? 1 : 0, m.renames ? 1 : 0, m.deletes ? 1 : 0});
  long many = WholeTransactionSyncs(m);
  EXPECT_LE(many, 4);
  EXPECT_EQ(many, one) << "the syncs depend on the number of changes";
}

INSTANTIATE_TEST_SUITE_P(Mixes, TxnSyncs,
                         ::testing::Values(Mix{"creates", 1000, 0, 0}, Mix{"renames", 0, 1000, 0},
                                           Mix{"deletes", 0, 0, 1000}, Mix{"mixed", 500, 250, 250}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TxnSyncs, ATransactionThatChangesNothingSyncsNothing) {
  EXPECT_EQ(WholeTransactionSyncs({"nothing", 0, 0, 0}), 0);
}

// The log is checkpointed only once it is long; it must not grow for good.
TEST(TxnLog, StaysBoundedOverManyTransactions) {
  vtest::TempDir work;
  const std::string wal = std::string(getenv("XDG_STATE_HOME")) + "/varnel/txn.db-wal";
  off_t largest = 0;
  for (int t = 0; t < 150; ++t) {
    HANDLE tx = NewTransaction();
    ASSERT_NE(tx, INVALID_HANDLE_VALUE);
    for (int i = 0; i < 200; ++i) {
      std::string f = work.sub("t" + std::to_string(t) + "-" + std::to_string(i));
      HANDLE h = CreateFileTransactedW(W(f).c_str(), GENERIC_READ, 0, nullptr, CREATE_NEW, 0, nullptr, tx, nullptr, nullptr);
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      CloseHandle(h);
    }
    ASSERT_TRUE(CommitTransaction(tx));
    CloseHandle(tx);
    struct stat st;
    ASSERT_EQ(::stat(wal.c_str(), &st), 0);
    largest = std::max(largest, st.st_size);
  }
  // Twice the checkpoint's threshold (1,000 pages of 4 KiB) and one transaction's writes.
  EXPECT_LT(largest, 10 << 20) << "the log grew to " << largest << " bytes";
}

// Looks (stat-class calls) of one transacted call in a folder the
// transaction already works in: the two that the store is still the one at
// its path, one that the folder is still the one at its path, and one per name.
// Also beside another live transaction and with a folder of its own made: the
// folders on the way are looked at only for a name some transaction holds.
struct Call {
  const char* name;
  int names;
  bool (*run)(const std::string& dir, int i, HANDLE tx);
};

bool CreateOne(const std::string& dir, int i, HANDLE tx) {
  HANDLE h = CreateFileTransactedW(W(dir + "/new" + std::to_string(i)).c_str(), GENERIC_READ, 0, nullptr, CREATE_NEW, 0,
                                   nullptr, tx, nullptr, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}
bool RenameOne(const std::string& dir, int i, HANDLE tx) {
  std::string f = dir + "/f" + std::to_string(i);
  return MoveFileTransactedW(W(f).c_str(), W(f + "a").c_str(), nullptr, nullptr, 0, tx);
}
bool DeleteOne(const std::string& dir, int i, HANDLE tx) {
  return DeleteFileTransactedW(W(dir + "/f" + std::to_string(i)).c_str(), tx);
}

class TxnCallLooks : public ::testing::TestWithParam<Call> {};

TEST_P(TxnCallLooks, EachNameAndTheFolderAreLookedAtOnce) {
  for (bool beside : {false, true}) {
    SCOPED_TRACE(beside ? "beside another transaction, with a new folder" : "alone");
    vtest::TempDir work, elsewhere;
    for (const char* d : {"a", "a/b", "a/b/c"}) ASSERT_EQ(mkdir(work.sub(d).c_str(), 0755), 0);
    const std::string dir = work.sub("a/b/c");  // a few folders on the way
    Touch(dir + "/f0");
    Touch(dir + "/f1");
    HANDLE tx = NewTransaction();
    ASSERT_NE(tx, INVALID_HANDLE_VALUE);
    HANDLE other = nullptr;
    if (beside) {
      other = NewTransaction();
      ASSERT_TRUE(CreateOne(elsewhere.path(), 0, other)) << GetLastError();
      ASSERT_TRUE(CreateDirectoryTransactedW(nullptr, W(work.sub("a/made")).c_str(), nullptr, tx)) << GetLastError();
    }
    ASSERT_TRUE(GetParam().run(dir, 0, tx)) << GetLastError();  // the folder becomes the transaction's last
    vsys::ResetCounts();
    ASSERT_TRUE(GetParam().run(dir, 1, tx)) << GetLastError();
    EXPECT_LE(vsys::Count(vsys::Call::Stat), 3 + GetParam().names);
    EXPECT_TRUE(RollbackTransaction(tx));
    CloseHandle(tx);
    if (other) {
      EXPECT_TRUE(RollbackTransaction(other));
      CloseHandle(other);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, TxnCallLooks,
                         ::testing::Values(Call{"create", 1, CreateOne}, Call{"rename", 2, RenameOne},
                                           Call{"delete", 1, DeleteOne}),
                         [](const auto& info) { return std::string(info.param.name); });

// Looks of a commit: what n changes cost beyond what one does, per change, at
// most the given number. A change's entry is looked at when it is validated and
// again before each rename or removal of it; a new name is looked at once.
// Where the file system keeps no birth times, validation reads the inode
// generation of each entry too.
struct CommitLooks {
  const char* name;
  bool (*run)(const std::string& dir, int i, HANDLE tx);
  int perChange;
  bool validated;  // an existing entry is validated
};

// Stat-class calls of the commit of n changes in a folder of n files.
long LooksOfCommit(const CommitLooks& c, int n, bool* births) {
  vtest::TempDir work;
  for (int i = 0; i < n; ++i) Touch(work.sub("f" + std::to_string(i)));
  struct statx sx;
  *births = vsys::Statx(AT_FDCWD, work.sub("f0").c_str(), 0, &sx) == 0 && (sx.stx_mask & STATX_BTIME);
  HANDLE tx = NewTransaction();
  if (tx == INVALID_HANDLE_VALUE) return -1;
  bool ok = true;
  for (int i = 0; ok && i < n; ++i) ok = c.run(work.path(), i, tx);
  vsys::ResetCounts();
  ok = ok && CommitTransaction(tx);
  long looks = vsys::Count(vsys::Call::Stat);
  CloseHandle(tx);
  return ok ? looks : -1;
}

class TxnCommitLooks : public ::testing::TestWithParam<CommitLooks> {};

TEST_P(TxnCommitLooks, EachEntryIsLookedAtOnlyBeforeWhatIsDoneToIt) {
  const CommitLooks& c = GetParam();
  const int n = 40;
  bool births = true;
  long one = LooksOfCommit(c, 1, &births), many = LooksOfCommit(c, n, &births);
  ASSERT_GT(one, 0);
  ASSERT_GT(many, 0);
  const long perChange = c.perChange + (c.validated && !births ? 1 : 0);
  EXPECT_LE(many - one, perChange * (n - 1)) << "one change: " << one << " looks, " << n << ": " << many;
}

// A move: validated, its new name found free, looked at before its rename. A
// delete: validated, before it is set aside, once it is (a write since undoes
// the commit), and before it is removed. A new file: its inode once made.
INSTANTIATE_TEST_SUITE_P(Changes, TxnCommitLooks,
                         ::testing::Values(CommitLooks{"rename", RenameOne, 3, true},
                                           CommitLooks{"delete", DeleteOne, 4, true},
                                           CommitLooks{"create", CreateOne, 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

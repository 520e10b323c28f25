// Who owns a transaction: the process that created it, detected alive by its
// lock on its owner file. A forked child inherits neither the lock nor the
// transaction: it cannot keep a dead parent's transactions alive, and closing
// or ending its copy of a handle leaves the parent's transaction as it was.
#include <gtest/gtest.h>
#include <unistd.h>
#include <winerror.h>

#include <memory>

#include <files/Sys.h>

#include "KtmTestUtil.h"
#include "TempDir.h"

using namespace ktest;

namespace {

TEST(Owner, AForkedChildDoesNotKeepADeadParentsTransactionsAlive) {
  vtest::TempDir tmp;
  Touch(tmp.sub("a"), "a");
  Touch(tmp.sub("b"), "b");
  Child c = Spawn({"fork-hold", tmp.path()});  // two transactions: one deletes a, the other b
  int grandchild = 0;
  ASSERT_EQ(sscanf(c.ReadLine().c_str(), "ready %d", &grandchild), 1);
  ASSERT_GT(grandchild, 0);
  EXPECT_EQ(RunHelper({"try", "delete", tmp.sub("a")}), "6800\n") << "reserved while its owner lives";
  c.Kill();
  c.Wait();
  // The forked child still runs; both transactions of the dead parent end all the same.
  EXPECT_EQ(::kill(grandchild, 0), 0) << "the forked child is still alive";
  EXPECT_EQ(RunHelper({"try", "delete", tmp.sub("a")}), "0\n");
  EXPECT_EQ(RunHelper({"try", "delete", tmp.sub("b")}), "0\n");
  ::kill(grandchild, SIGKILL);
  EXPECT_TRUE(Disk(tmp.path()).empty());
}

struct ChildUse {
  const char* what;
  int (*body)(HANDLE tx);  // the forked child's exit status
};

const ChildUse kChildUses[] = {
    {"closes its handle", [](HANDLE tx) { return CloseHandle(tx) ? 0 : 1; }},
    {"rolls back", [](HANDLE tx) { return RollbackTransaction(tx) ? 1 : 0; }},
    {"commits", [](HANDLE tx) { return CommitTransaction(tx) ? 1 : 0; }},
    {"changes a name in it", [](HANDLE tx) { return DeleteFileTransactedW(u"/nonexistent-x", tx) ? 1 : 0; }},
};

TEST(Owner, AForkedChildCannotEndOrChangeItsParentsTransaction) {
  for (const auto& use : kChildUses) {
    SCOPED_TRACE(use.what);
    vtest::TempDir tmp;
    Touch(tmp.sub("a"), "a");
    Touch(tmp.sub("keep"), "keep");
    HANDLE tx = NewTransaction();
    ASSERT_TRUE(DeleteFileTransactedW(W(tmp.sub("a")).c_str(), tx));
    pid_t pid = fork();
    if (pid == 0) _exit(use.body(tx));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's call was refused";
    EXPECT_EQ(Names(tmp.path(), tx), (std::vector<std::string>{"keep"})) << "the parent's transaction lives on";
    EXPECT_EQ(RunHelper({"try", "delete", tmp.sub("a")}), "6800\n") << "and keeps its reservation";
    ASSERT_TRUE(CommitTransaction(tx)) << GetLastError();
    CloseHandle(tx);
    EXPECT_EQ(Disk(tmp.path()), (std::map<std::string, std::string>{{"keep", "keep"}}));
  }
}

// Telling whether another process lives takes an open and a lock of its owner
// file; when either fails for a reason of its own (no descriptor left, no lock
// to be had) the owner counts as alive: a passing error must not free its
// names, nor remove its owner file for everyone after.
TEST(Owner, AFailedLookAtAnOwnerCountsItAlive) {
  struct Fault {
    const char* what;
    vsys::Call kind;
    long nth;
    int err;
  } faults[] = {
      {"open of the owner file", vsys::Call::Open, 1, EMFILE},
      {"lock of the owner file", vsys::Call::Lock, 2, ENOLCK},  // the first is the store's shared lock
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.what);
    vtest::TempDir tmp;
    Touch(tmp.sub("a"), "a");
    Touch(tmp.sub("b"), "b");
    Child c = Spawn({"hold", tmp.path()});  // deletes b in its transaction
    ASSERT_EQ(c.ReadLine(), "ready");
    Names(tmp.path());  // the store is open here
    vsys::Arm(f.kind, f.nth, f.err);
    BOOL deleted = DeleteFileW(W(tmp.sub("b")).c_str());
    vsys::Disarm();
    EXPECT_FALSE(deleted) << "a reserved name was deleted";
    EXPECT_EQ(RunHelper({"try", "delete", tmp.sub("b")}), "6800\n") << "still reserved for everyone";
    c.Kill();
    c.Wait();
    EXPECT_EQ(Slurp(tmp.sub("b")), "b");
  }
}

// A process whose first transaction could not begin (a full disk) may have
// made its owner file with no row naming it, so no sweep would ever look at
// it: it must not stay behind in the owners folder after the process is gone.
TEST(Owner, AProcessWhoseTransactionCouldNotBeginLeavesNoOwnerFile) {
  HANDLE first = NewTransaction();  // the store and its files exist
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  CloseHandle(first);
  std::string owners = std::string(getenv("XDG_STATE_HOME")) + "/varnel/owners";
  for (long n = 1; n < 50; ++n) {
    SCOPED_TRACE("full from lock call " + std::to_string(n));
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      vsys::ArmFullDisk(vsys::Call::Lock, n);
      HANDLE tx = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
      _exit(tx == INVALID_HANDLE_VALUE ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(RunHelper({"create-transaction"}), "ok\n");  // another process opens and sweeps the store
    std::string prefix = std::to_string(pid) + "-";
    for (const auto& [name, _] : Disk(owners)) EXPECT_NE(name.compare(0, prefix.size(), prefix), 0) << name;
    if (WEXITSTATUS(status) == 1) break;  // the disk filled only after the transaction began
  }
}

// An owner file removed while its process lives (that one file, or the whole
// owners folder, deleted by hand) does not make the owner dead: its
// transaction keeps its names, here and in other processes, and is not rolled
// back by the next Begin's tidying; once the process is gone they are free.
TEST(Owner, AnOwnerWhoseFileWasRemovedStaysAliveWhileItsProcessLives) {
  const std::string owners = std::string(getenv("XDG_STATE_HOME")) + "/varnel/owners";
  for (bool wholeFolder : {false, true}) {
    SCOPED_TRACE(wholeFolder ? "the owners folder" : "its owner file");
    vtest::TempDir tmp;
    Touch(tmp.sub("a"), "a");
    Touch(tmp.sub("b"), "b");
    Names(tmp.path());  // this process's own owner file exists before the helper's
    auto before = Disk(owners);
    Child c = Spawn({"hold", tmp.path()});  // deletes b in its transaction
    std::unique_ptr<Child, void (*)(Child*)> ends(&c, [](Child* h) { h->Kill(); h->Wait(); });
    ASSERT_EQ(c.ReadLine(), "ready");
    for (const auto& [name, _] : Disk(owners)) {
      if (wholeFolder || !before.count(name)) {
        ASSERT_EQ(::unlink((owners + "/" + name).c_str()), 0) << name;
      }
    }
    if (wholeFolder) {
      ASSERT_EQ(::rmdir(owners.c_str()), 0);
    }
    EXPECT_FALSE(DeleteFileW(W(tmp.sub("b")).c_str())) << "a reserved name was deleted";
    EXPECT_EQ(RunHelper({"try", "delete", tmp.sub("b")}), "6800\n") << "another process";
    HANDLE tx = NewTransaction();
    EXPECT_FALSE(DeleteFileTransactedW(W(tmp.sub("b")).c_str(), tx));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TRANSACTIONAL_CONFLICT));
    EXPECT_TRUE(RollbackTransaction(tx));
    CloseHandle(tx);
    ends.reset();
    EXPECT_EQ(RunHelper({"try", "delete", tmp.sub("b")}), "0\n") << "free once its process is gone";
  }
}

}  // namespace

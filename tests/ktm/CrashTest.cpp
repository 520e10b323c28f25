// Crash safety with real processes: a process killed with an open transaction
// leaves nothing behind, and a commit killed (SIGKILL) or failed (injected
// errno) at each of its system calls is found complete or absent afterwards,
// never partial, with no file lost or duplicated.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <files/Sys.h>

#include <algorithm>

#include "KtmTestUtil.h"
#include "LiveNames.h"
#include "TempDir.h"

using namespace ktest;

namespace {

using DiskState = std::map<std::string, std::string>;

// The folder the helper's "commit-plan" works on, and the two states it may leave.
void MakePlanFolder(const std::string& d) {
  for (int i = 0; i < 4; ++i) Touch(d + "/r" + std::to_string(i), "r" + std::to_string(i));
  for (int i = 0; i < 2; ++i) Touch(d + "/d" + std::to_string(i), "d" + std::to_string(i));
  Touch(d + "/keep", "keep");
  mkdir((d + "/s").c_str(), 0755);
  Touch(d + "/s/in", "in");
  mkdir((d + "/o").c_str(), 0755);
  Touch(d + "/m0", "m0");
}
DiskState Before() {
  return {{"r0", "r0"},   {"r1", "r1"}, {"r2", "r2"},     {"r3", "r3"}, {"d0", "d0"},
          {"d1", "d1"},   {"keep", "keep"}, {"s", "<dir>"}, {"s/in", "in"}, {"o", "<dir>"}, {"m0", "m0"}};
}
DiskState After() {
  return {{"r0x", "r0"}, {"r1x", "r1"},       {"r2x", "r2"},   {"r3x", "r3"},     {"n0", ""},      {"n1", ""},
          {"newdir", "<dir>"}, {"keep", "keep"}, {"s2", "<dir>"}, {"s2/in", "in"}, {"o", "<dir>"}, {"o/m0", "m0"}};
}
// Disk with the entries of its sub-folders as "folder/name".
DiskState Tree(const std::string& d) {
  DiskState out = ktest::Disk(d);
  for (const auto& [name, what] : DiskState(out))
    if (what == "<dir>")
      for (const auto& [inner, content] : ktest::Disk(d + "/" + name)) out[name + "/" + inner] = content;
  return out;
}

// The second plan the sweeps run, over the same folder: moves that go through
// temporary names (a rotation of three, a move onto a deleted name) beside a
// deleted name made anew, a new file and folder and two straight moves.
const std::vector<std::string> kChainPlan = {"m r0 t",  "m r1 r0", "m r2 r1",    "m t r2", "d d0",   "m r3 d0",
                                             "d d1",    "c d1",    "c n0",       "k newdir", "m s s2", "m m0 o/m0"};
DiskState ChainAfter() {
  return {{"r0", "r1"},       {"r1", "r2"},     {"r2", "r0"}, {"d0", "r3"},     {"d1", ""},     {"n0", ""},
          {"newdir", "<dir>"}, {"keep", "keep"}, {"s2", "<dir>"}, {"s2/in", "in"}, {"o", "<dir>"}, {"o/m0", "m0"}};
}

// Three names of one file: one moved straight to a free name, the second then
// moved onto the name the first left, the third deleted. The names hold one
// inode before and after, so only the names tell a finished commit from an
// undone one.
void MakeLinkedFolder(const std::string& d) {
  Touch(d + "/a", "x");
  for (const char* n : {"/b", "/e"}) link((d + "/a").c_str(), (d + n).c_str());
}
const std::vector<std::string> kLinkedPlan = {"m a c", "m b a", "d e"};
DiskState LinkedBefore() { return {{"a", "x"}, {"b", "x"}, {"e", "x"}}; }
DiskState LinkedAfter() { return {{"a", "x"}, {"c", "x"}}; }

struct PlanCase {
  const char* name;
  std::vector<std::string> steps;  // empty: the helper's own plan (every move straight to its name)
  DiskState (*after)();
  void (*make)(const std::string&) = MakePlanFolder;
  DiskState (*before)() = Before;
};
const PlanCase kPlans[] = {{"DirectMoves", {}, After},
                           {"Chains", kChainPlan, ChainAfter},
                           {"LinkedNames", kLinkedPlan, LinkedAfter, MakeLinkedFolder, LinkedBefore}};

std::vector<std::string> PlanArgs(const PlanCase& plan, const std::string& dir) {
  std::vector<std::string> args = {"commit-plan", dir};
  args.insert(args.end(), plan.steps.begin(), plan.steps.end());
  return args;
}

// The system calls the helper's planned commit makes, run once to the end (0 when it fails).
long CommitPlanCalls() {
  vtest::TempDir tmp;
  MakePlanFolder(tmp.path());
  long calls = 0;
  return sscanf(RunHelper({"commit-plan", tmp.path()}).c_str(), "committed 1 calls %ld", &calls) == 1 ? calls : 0;
}

// The same transaction in this process (for the injected-errno sweep).
HANDLE PlanInProcess(const std::string& d) {
  HANDLE tx = NewTransaction();
  for (int i = 0; i < 4; ++i) {
    std::string r = d + "/r" + std::to_string(i);
    EXPECT_TRUE(MoveFileTransactedW(W(r).c_str(), W(r + "x").c_str(), nullptr, nullptr, 0, tx));
  }
  for (int i = 0; i < 2; ++i) {
    HANDLE h = CreateFileTransactedW(W(d + "/n" + std::to_string(i)).c_str(), GENERIC_READ, 0, nullptr, OPEN_ALWAYS, 0,
                                     nullptr, tx, nullptr, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
  }
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(DeleteFileTransactedW(W(d + "/d" + std::to_string(i)).c_str(), tx));
  EXPECT_TRUE(CreateDirectoryTransactedW(nullptr, W(d + "/newdir").c_str(), nullptr, tx));
  EXPECT_TRUE(MoveFileTransactedW(W(d + "/s").c_str(), W(d + "/s2").c_str(), nullptr, nullptr, 0, tx));
  EXPECT_TRUE(MoveFileTransactedW(W(d + "/m0").c_str(), W(d + "/o/m0").c_str(), nullptr, nullptr, 0, tx));
  return tx;
}

long LiveRows() { return LiveStoreRows(); }

// The indexes 1..total, thinned to about `most` evenly spread points (ends kept).
// VARNEL_LONG_SWEEP=1 (the stress script) takes every point.
std::vector<long> SweepPoints(long total, long most) {
  if (getenv("VARNEL_LONG_SWEEP")) most = total;
  std::vector<long> out;
  long step = total > most ? (total + most - 1) / most : 1;
  for (long i = 1; i <= total; i += step) out.push_back(i);
  if (out.empty() || out.back() != total) out.push_back(total);
  return out;
}

TEST(Crash, KilledOwnerLeavesNoFileAndNoReservation) {
  vtest::TempDir tmp;
  Touch(tmp.sub("a"), "a");
  Touch(tmp.sub("b"), "b");
  DiskState disk = Disk(tmp.path());
  Child c = Spawn({"hold", tmp.path()});
  ASSERT_EQ(c.ReadLine(), "ready");
  EXPECT_EQ(RunHelper({"try", "create", tmp.sub("a2")}), "6800\n") << "reserved while its owner lives";
  c.Kill();
  int status = c.Wait();
  ASSERT_TRUE(WIFSIGNALED(status));

  EXPECT_EQ(RunHelper({"list", tmp.path()}), "a\nb\n") << "another process uses the store";
  EXPECT_EQ(LiveRows(), 0) << "its rows were dropped";
  EXPECT_EQ(Disk(tmp.path()), disk) << "no file was left";
  for (const char* n : {"new", "a2"}) EXPECT_EQ(RunHelper({"try", "create", tmp.sub(n)}), "0\n") << n;
  EXPECT_EQ(RunHelper({"try", "delete", tmp.sub("b")}), "0\n");
  EXPECT_EQ(RunHelper({"try", "move", tmp.sub("a"), tmp.sub("moved")}), "0\n");
}

// Run natively and on a stand-in for a file system without RENAME_NOREPLACE,
// where each rename is a link and an unlink that a kill can split; for each plan.
class CrashSweep : public ::testing::TestWithParam<std::tuple<bool, int>> {};

TEST_P(CrashSweep, CommitKilledAtEveryStepIsCompleteOrAbsent) {
  std::vector<std::string> env;
  if (std::get<0>(GetParam())) env.push_back("VARNEL_SYS_NO_RENAME_FLAGS=1");
  const PlanCase& plan = kPlans[std::get<1>(GetParam())];
  long calls = 0;
  {
    vtest::TempDir tmp;
    plan.make(tmp.path());
    std::string out = RunHelper(PlanArgs(plan, tmp.path()), env);
    ASSERT_EQ(sscanf(out.c_str(), "committed 1 calls %ld", &calls), 1) << out;
    ASSERT_EQ(Tree(tmp.path()), plan.after());
  }
  ASSERT_GT(calls, 5);
  int complete = 0, absent = 0;
  for (long n : SweepPoints(calls, 40)) {
    SCOPED_TRACE("killed at call " + std::to_string(n) + " of " + std::to_string(calls));
    vtest::TempDir tmp;
    plan.make(tmp.path());
    std::vector<std::string> killEnv = env;
    killEnv.push_back("VARNEL_KILL_AT=" + std::to_string(n));
    Child c = Spawn(PlanArgs(plan, tmp.path()), killEnv);
    c.ReadAll();
    int status = c.Wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // The next process to use the store completes or undoes the commit before its listing.
    auto listed = Lines(RunHelper({"list", tmp.path()}, env));
    std::sort(listed.begin(), listed.end());
    DiskState d = Tree(tmp.path());
    std::vector<std::string> onDisk;
    for (const auto& [name, _] : d)
      if (name.find('/') == std::string::npos) onDisk.push_back(name);
    EXPECT_EQ(listed, onDisk);
    if (d == plan.after()) ++complete;
    else if (d == plan.before()) ++absent;
    else ADD_FAILURE() << "partial commit left on disk";
    EXPECT_EQ(LiveRows(), 0);
  }
  EXPECT_GT(complete, 0);
  EXPECT_GT(absent, 0);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, CrashSweep,
                         ::testing::Combine(::testing::Bool(), ::testing::Range(0, static_cast<int>(std::size(kPlans)))),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "LinkUnlinkRenames_" : "NativeRenames_") +
                                  kPlans[std::get<1>(info.param)].name;
                         });

// The steps of a plan run in this process, as the helper runs them.
HANDLE StepsInProcess(const std::string& d, const std::vector<std::string>& steps) {
  HANDLE tx = NewTransaction();
  for (const auto& s : steps) {
    std::string a = d + "/" + s.substr(2, s.find(' ', 2) - 2), b = d + "/" + s.substr(s.rfind(' ') + 1);
    BOOL ok = FALSE;
    if (s[0] == 'm') ok = MoveFileTransactedW(W(a).c_str(), W(b).c_str(), nullptr, nullptr, 0, tx);
    if (s[0] == 'd') ok = DeleteFileTransactedW(W(a).c_str(), tx);
    if (s[0] == 'k') ok = CreateDirectoryTransactedW(nullptr, W(a).c_str(), nullptr, tx);
    if (s[0] == 'c') {
      HANDLE h = CreateFileTransactedW(W(a).c_str(), GENERIC_READ, 0, nullptr, CREATE_NEW, 0, nullptr, tx, nullptr, nullptr);
      ok = h != INVALID_HANDLE_VALUE && CloseHandle(h);
    }
    EXPECT_TRUE(ok) << s << ": " << GetLastError();
  }
  return tx;
}

class CrashErrnoSweep : public ::testing::TestWithParam<int> {};

TEST_P(CrashErrnoSweep, CommitFailedAtEveryStepIsUndoneOrComplete) {
  const PlanCase& plan = kPlans[GetParam()];
  auto run = [&plan](const std::string& d) { return plan.steps.empty() ? PlanInProcess(d) : StepsInProcess(d, plan.steps); };
  long calls = 0;
  {
    vtest::TempDir tmp;
    plan.make(tmp.path());
    HANDLE tx = run(tmp.path());
    vsys::ResetCounts();
    ASSERT_TRUE(CommitTransaction(tx));
    calls = vsys::Count(vsys::Call::Any);
    CloseHandle(tx);
  }
  int failed = 0;
  for (long n : SweepPoints(calls, 60)) {
    SCOPED_TRACE("failed call " + std::to_string(n) + " of " + std::to_string(calls));
    vtest::TempDir tmp;
    plan.make(tmp.path());
    HANDLE tx = run(tmp.path());
    vsys::Arm(vsys::Call::Any, n, EIO);
    BOOL ok = CommitTransaction(tx);
    DWORD err = GetLastError();
    vsys::Disarm();
    CloseHandle(tx);
    Names(tmp.path());  // a later reader completes whatever was left to finish
    DiskState d = Tree(tmp.path());
    if (ok) {
      EXPECT_EQ(d, plan.after());
    } else {
      ++failed;
      EXPECT_NE(err, 0u);
      EXPECT_EQ(d, plan.before()) << "a failed commit leaves the folder as it was";
    }
  }
  EXPECT_GT(failed, 0);
}

INSTANTIATE_TEST_SUITE_P(Plans, CrashErrnoSweep, ::testing::Range(0, static_cast<int>(std::size(kPlans))),
                         [](const auto& info) { return std::string(kPlans[info.param].name); });

// A commit reports success only once its final names are durable: a sync that
// fails before the folders holding them are synced makes the commit fail and
// leaves the folders as they were. Only the end mark may fail after that (the
// next process completes the mark). Renames and creations over two folders.
TEST(Crash, CommitSucceedsOnlyOnceItsFoldersAreSynced) {
  auto plan = [](const vtest::TempDir& a, const vtest::TempDir& b) {
    Touch(a.sub("r0"), "r0");
    Touch(a.sub("r1"), "r1");
    HANDLE tx = NewTransaction();
    EXPECT_TRUE(MoveFileTransactedW(W(a.sub("r0")).c_str(), W(a.sub("r0x")).c_str(), nullptr, nullptr, 0, tx));
    EXPECT_TRUE(MoveFileTransactedW(W(a.sub("r1")).c_str(), W(b.sub("r1")).c_str(), nullptr, nullptr, 0, tx));
    HANDLE h = CreateFileTransactedW(W(b.sub("n")).c_str(), GENERIC_READ, 0, nullptr, OPEN_ALWAYS, 0, nullptr, tx, nullptr,
                                     nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    return tx;
  };
  long syncs = 0;
  {
    vtest::TempDir a, b;
    HANDLE tx = plan(a, b);
    vsys::ResetCounts();
    ASSERT_TRUE(CommitTransaction(tx));
    syncs = vsys::Count(vsys::Call::Sync);
    CloseHandle(tx);
  }
  ASSERT_GE(syncs, 4) << "the plan, two folders and the end mark";
  for (long n = 1; n <= syncs; ++n) {
    SCOPED_TRACE("failed sync " + std::to_string(n) + " of " + std::to_string(syncs));
    vtest::TempDir a, b;
    HANDLE tx = plan(a, b);
    vsys::Arm(vsys::Call::Sync, n, EIO);
    BOOL ok = CommitTransaction(tx);
    vsys::Disarm();
    if (ok) {
      EXPECT_FALSE(CommitTransaction(tx));
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TRANSACTION_ALREADY_COMMITTED)) << "a second commit reports it committed";
    }
    CloseHandle(tx);
    Names(a.path());  // completes whatever was left to finish
    if (n < syncs) {
      EXPECT_FALSE(ok) << "success reported before the folders were synced";
      EXPECT_EQ(Disk(a.path()), (DiskState{{"r0", "r0"}, {"r1", "r1"}}));
      EXPECT_TRUE(Disk(b.path()).empty());
    } else {
      EXPECT_TRUE(ok);
      EXPECT_EQ(Disk(a.path()), (DiskState{{"r0x", "r0"}}));
      EXPECT_EQ(Disk(b.path()), (DiskState{{"n", ""}, {"r1", "r1"}}));
    }
  }
}

// A commit killed after it removed a deleted file: the file system hands the
// freed inode to the next new file, and an outsider puts one under the deleted
// name before anyone recovers. Recovery must not take it for the deleted file.
TEST(Crash, RecoveryLeavesAnOutsidersFileOnAReusedInode) {
  vtest::TempDir tmp;
  MakePlanFolder(tmp.path());
  struct stat st;
  ASSERT_EQ(::stat(tmp.sub("d0").c_str(), &st), 0);
  ino_t deleted = st.st_ino;
  // Killed at its second unlink: the first removed d0 for good.
  Child c = Spawn({"commit-plan", tmp.path()}, {"VARNEL_KILL_AT=2", "VARNEL_KILL_KIND=unlink"});
  c.ReadAll();
  int status = c.Wait();
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  ASSERT_NE(::stat(tmp.sub("d0").c_str(), &st), 0) << "d0 was removed before the kill";
  bool reused = false;
  std::vector<std::string> probes;
  for (int i = 0; i < 200 && !reused; ++i) {
    std::string p = tmp.sub("probe" + std::to_string(i));
    Touch(p, "outsider");
    reused = ::stat(p.c_str(), &st) == 0 && st.st_ino == deleted;
    if (reused) ASSERT_EQ(::rename(p.c_str(), tmp.sub("d0").c_str()), 0);
    else probes.push_back(p);
  }
  for (const auto& p : probes) ::unlink(p.c_str());
  if (!reused) {
    RunHelper({"list", tmp.path()});  // finish the cut-off commit before its folder goes
    GTEST_SKIP() << "this file system did not reuse the inode";
  }
  RunHelper({"list", tmp.path()});  // recovers
  DiskState expect = After();
  expect["d0"] = "outsider";
  EXPECT_EQ(Tree(tmp.path()), expect);
}

// A commit makes its new files under their final names and records them once
// all are made. Killed at each of its opens: where n0 was made and not yet
// recorded, recovery takes the empty file as the commit's and completes it;
// where n0 was not made yet and an outsider wrote one meanwhile, the reserved
// name holds someone's data, and the commit is undone around it.
TEST(Crash, ANewFileNotYetRecordedIsTakenButAnOutsidersIsNot) {
  int taken = 0, refused = 0;
  for (long n = 1; n <= 12; ++n) {
    SCOPED_TRACE("killed at open " + std::to_string(n));
    vtest::TempDir tmp;
    MakePlanFolder(tmp.path());
    Child c = Spawn({"commit-plan", tmp.path()}, {"VARNEL_KILL_AT=" + std::to_string(n), "VARNEL_KILL_KIND=open"});
    c.ReadAll();
    int status = c.Wait();
    if (!WIFSIGNALED(status)) break;  // past the commit's last open
    struct stat st;
    bool hidden = ::stat(tmp.sub("r0").c_str(), &st) != 0;  // phase 1 had begun
    bool n0 = ::stat(tmp.sub("n0").c_str(), &st) == 0, n1 = ::stat(tmp.sub("n1").c_str(), &st) == 0;
    DiskState expect;
    if (n0 && !n1) {
      ++taken;
      expect = After();
    } else if (hidden && !n0) {
      ++refused;
      Touch(tmp.sub("n0"), "outsider");
      expect = Before();
      expect["n0"] = "outsider";
    } else {
      RunHelper({"list", tmp.path()});
      continue;
    }
    RunHelper({"list", tmp.path()});  // recovers
    EXPECT_EQ(Tree(tmp.path()), expect);
    EXPECT_EQ(LiveRows(), 0);
  }
  EXPECT_GT(taken, 0);
  EXPECT_GT(refused, 0);
}

// The reservation file's hint that a commit is under way lives in the page
// cache, which a power failure loses while the database keeps the commit's
// state: a process that opens the store still completes the commit.
TEST(Crash, ACutOffCommitIsCompletedWithItsHintLost) {
  long calls = CommitPlanCalls();
  ASSERT_GT(calls, 0);
  int completed = 0;
  for (long n = calls / 2; n < calls; n += std::max(1L, calls / 16)) {
    SCOPED_TRACE("commit killed at call " + std::to_string(n));
    vtest::TempDir tmp;
    MakePlanFolder(tmp.path());
    Child c = Spawn({"commit-plan", tmp.path()}, {"VARNEL_KILL_AT=" + std::to_string(n)});
    c.ReadAll();
    if (!WIFSIGNALED(c.Wait())) continue;
    int fd = ::open((std::string(getenv("XDG_STATE_HOME")) + "/varnel/reserved").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    uint64_t zero = 0;
    ASSERT_EQ(::pwrite(fd, &zero, sizeof zero, 6 * 8), static_cast<ssize_t>(sizeof zero));  // the hint's word
    ::close(fd);
    RunHelper({"list", tmp.path()});
    DiskState d = Tree(tmp.path());
    EXPECT_TRUE(d == After() || d == Before()) << "partial commit left on disk";
    completed += d == After();
    EXPECT_EQ(LiveRows(), 0);
  }
  EXPECT_GT(completed, 0);
}

// Recovery itself cut off: the commit is killed, then the reader that starts
// its recovery is killed too; the next process still finds it complete or absent.
TEST(Crash, RecoveryKilledInTurnIsCompletedByTheNext) {
  long calls = CommitPlanCalls();
  ASSERT_GT(calls, 0);
  int killedTwice = 0;
  for (long n : SweepPoints(calls, 5)) {
    for (long m : SweepPoints(60, getenv("VARNEL_LONG_SWEEP") ? 60 : 4)) {
      SCOPED_TRACE("commit killed at call " + std::to_string(n) + ", recovery at call " + std::to_string(m));
      vtest::TempDir tmp;
      MakePlanFolder(tmp.path());
      Child c = Spawn({"commit-plan", tmp.path()}, {"VARNEL_KILL_AT=" + std::to_string(n)});
      c.ReadAll();
      c.Wait();
      Child r = Spawn({"list", tmp.path()}, {"VARNEL_SYS_FAULT=any:" + std::to_string(m) + ":kill"});
      r.ReadAll();
      int status = r.Wait();
      if (WIFSIGNALED(status)) ++killedTwice;
      auto listed = Lines(RunHelper({"list", tmp.path()}));
      std::sort(listed.begin(), listed.end());
      DiskState d = Tree(tmp.path());
      std::vector<std::string> onDisk;
      for (const auto& [name, _] : d)
        if (name.find('/') == std::string::npos) onDisk.push_back(name);
      EXPECT_EQ(listed, onDisk);
      EXPECT_TRUE(d == After() || d == Before()) << "partial commit left on disk";
      EXPECT_EQ(LiveRows(), 0);
    }
  }
  EXPECT_GT(killedTwice, 0);
}

// A process that already has the store open meets another's cut-off commit in
// its next transacted call: the commit is completed or undone first, so the
// call sees the folder as it ends up, not the dead commit's reservations.
TEST(Crash, ATransactedCallCompletesACutOffCommitFirst) {
  long calls = CommitPlanCalls();
  ASSERT_GT(calls, 0);
  int complete = 0, absent = 0;
  for (long n : SweepPoints(calls, 12)) {
    SCOPED_TRACE("commit killed at call " + std::to_string(n) + " of " + std::to_string(calls));
    vtest::TempDir tmp;
    MakePlanFolder(tmp.path());
    HANDLE mine = NewTransaction();
    ASSERT_NE(mine, INVALID_HANDLE_VALUE);
    Child c = Spawn({"commit-plan", tmp.path()}, {"VARNEL_KILL_AT=" + std::to_string(n)});
    c.ReadAll();
    c.Wait();
    HANDLE h = CreateFileTransactedW(W(tmp.sub("n0")).c_str(), GENERIC_READ, 0, nullptr, CREATE_NEW, 0, nullptr, mine,
                                     nullptr, nullptr);
    DWORD err = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    DiskState d = Tree(tmp.path());
    if (d == After()) {
      ++complete;
      EXPECT_EQ(err, static_cast<DWORD>(ERROR_FILE_EXISTS)) << "n0 was committed";
    } else if (d == Before()) {
      ++absent;
      EXPECT_EQ(err, 0u) << "n0 is free again";
    } else {
      ADD_FAILURE() << "partial commit left on disk, the call gave " << err;
    }
    EXPECT_TRUE(RollbackTransaction(mine));
    CloseHandle(mine);
    EXPECT_EQ(LiveRows(), 0);
  }
  EXPECT_GT(complete, 0);
  EXPECT_GT(absent, 0);
}

// A folder the commit removes is filled by an outsider after the commit was
// cut off: the folder cannot go, and the commit must still end (no name left
// reserved for good, no temporary name in listings), keeping the outsider's file.
TEST(Crash, AFolderFilledBeforeItsRemovalDoesNotHoldTheCommitForever) {
  vtest::TempDir tmp;
  mkdir(tmp.sub("dd").c_str(), 0755);
  Touch(tmp.sub("f"), "f");
  Child c = Spawn({"commit-rmdir", tmp.path()}, {"VARNEL_KILL_AT=1", "VARNEL_KILL_KIND=unlink"});
  c.ReadAll();
  int status = c.Wait();
  ASSERT_TRUE(WIFSIGNALED(status));
  std::string hidden;
  for (const auto& [name, what] : Disk(tmp.path()))
    if (what == "<dir>") hidden = name;
  ASSERT_EQ(hidden.rfind(".varnel-txn-", 0), 0u) << "the folder waits under its temporary name";
  Touch(tmp.sub(hidden + "/outsider"), "mine");
  auto listed = Lines(RunHelper({"list", tmp.path()}));
  for (const auto& n : listed) EXPECT_NE(n.rfind(".varnel-txn-", 0), 0u) << n;
  EXPECT_EQ(LiveRows(), 0) << "the commit ended";
  EXPECT_EQ(Tree(tmp.path()), (DiskState{{"dd", "<dir>"}, {"dd/outsider", "mine"}}));
  EXPECT_EQ(RunHelper({"try", "create", tmp.sub("f")}), "0\n") << "no name stays reserved";
}

// Mid-apply failures give their own codes and leave the folder as it was: a
// target taken at that very moment (the rename finds it there) is a conflict,
// a full disk while making the new entries is ERROR_DISK_FULL, a folder that
// cannot be opened for want of descriptors is not mistaken for a conflict.
// A temporary name found taken (code 0) is no failure: another is used, and
// a disk too full for the journal leaves the commit to the store's plan.
TEST(Crash, MidApplyFailuresGiveTheirCodesAndUndo) {
  struct Case {
    const char* what;
    vsys::Call kind;
    long nth;
    int err;
    DWORD code;
  } cases[] = {
      // The four files moved straight to their names come first, then the two deleted ones set aside.
      {"a temporary name taken meanwhile", vsys::Call::Rename, 5, EEXIST, 0},
      {"a target taken meanwhile", vsys::Call::Rename, 1, EEXIST, ERROR_TRANSACTIONAL_CONFLICT},
      {"a target taken later on", vsys::Call::Rename, 8, EEXIST, ERROR_TRANSACTIONAL_CONFLICT},  // the last move
      {"the new folder's name taken", vsys::Call::Rename, 9, EEXIST, ERROR_TRANSACTIONAL_CONFLICT},
      {"disk full on a new folder", vsys::Call::Mkdir, 1, ENOSPC, ERROR_DISK_FULL},
      // After the two folders and the looks at the seven files it deletes or moves (open for writing?).
      {"disk full on the journal", vsys::Call::Open, 10, ENOSPC, 0},
      {"disk full on a new file", vsys::Call::Open, 11, ENOSPC, ERROR_DISK_FULL},  // and the journal
      {"no descriptor for a folder", vsys::Call::Open, 1, EMFILE, ERROR_TOO_MANY_OPEN_FILES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vtest::TempDir tmp;
    MakePlanFolder(tmp.path());
    HANDLE tx = PlanInProcess(tmp.path());
    vsys::Arm(c.kind, c.nth, c.err);
    BOOL ok = CommitTransaction(tx);
    DWORD err = GetLastError();
    vsys::Disarm();
    CloseHandle(tx);
    EXPECT_EQ(ok, c.code == 0);
    if (c.code) {
      EXPECT_EQ(err, c.code);
    }
    EXPECT_EQ(Tree(tmp.path()), c.code ? Before() : After());
  }
}

// A full disk that also keeps the store from taking "undoing": the commit is
// undone and reported failed, and no later recovery carries it out after all.
// Where not even the undo marks can be written, the commit is left for the
// next use of the store to complete, and the caller is not told of a full disk.
TEST(Crash, FullDiskDuringCommitIsNeverRedoneLater) {
  struct Case {
    const char* what;
    bool marksAtHand;
    DWORD code;
    DiskState atLast;
  } cases[] = {
      {"the undo is recorded beside the store", true, ERROR_DISK_FULL, Before()},
      {"nothing can record the undo", false, ERROR_RM_NOT_ACTIVE, After()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vtest::TempDir tmp;
    MakePlanFolder(tmp.path());
    HANDLE tx = PlanInProcess(tmp.path());
    std::string marks = std::string(getenv("XDG_STATE_HOME")) + "/varnel/undone";
    if (!c.marksAtHand) {
      ASSERT_EQ(unlink(marks.c_str()), 0);
    }
    vsys::ArmFullDisk(vsys::Call::Mkdir, 1);  // the new folder is made after the new files
    BOOL ok = CommitTransaction(tx);
    DWORD err = GetLastError();
    if (c.marksAtHand) {
      EXPECT_EQ(Tree(tmp.path()), Before()) << "undone at once";
    }
    vsys::SimulateFullDisk(false);
    CloseHandle(tx);
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, c.code);
    RunHelper({"list", tmp.path()});  // another process's first use recovers what is pending
    EXPECT_EQ(Tree(tmp.path()), c.atLast);
    EXPECT_EQ(LiveRows(), 0);
    RunHelper({"list", tmp.path()});
    EXPECT_EQ(Tree(tmp.path()), c.atLast) << "settled";
    if (!c.marksAtHand) {
      HANDLE again = NewTransaction();  // opening for transactions makes the marks anew
      CloseHandle(again);
      struct stat st;
      EXPECT_EQ(stat(marks.c_str(), &st), 0);
    }
  }
}

// A deleted entry whose removal is refused for good once every name holds its
// final entry: the commit succeeds and ends, the entry is kept (and shown)
// under its temporary name and reported, and no name stays reserved.
TEST(Crash, DropRefusedForGoodEndsTheCommit) {
  vtest::TempDir tmp;
  MakePlanFolder(tmp.path());
  HANDLE tx = PlanInProcess(tmp.path());
  vsys::Arm(vsys::Call::Unlink, 1, EACCES);
  testing::internal::CaptureStderr();
  BOOL ok = CommitTransaction(tx);
  std::string report = testing::internal::GetCapturedStderr();
  vsys::Disarm();
  CloseHandle(tx);
  EXPECT_TRUE(ok);
  DiskState disk = Tree(tmp.path());
  std::string kept;
  for (const auto& [name, what] : disk)
    if (name.rfind(".varnel-txn-", 0) == 0) kept = name;
  ASSERT_FALSE(kept.empty()) << "one deleted entry is kept";
  EXPECT_EQ(disk[kept], "d0");
  EXPECT_NE(report.find(kept), std::string::npos) << report;
  disk.erase(kept);
  EXPECT_EQ(disk, After());
  EXPECT_EQ(LiveRows(), 0) << "the commit ended";
  EXPECT_EQ(RunHelper({"try", "create", tmp.sub("d0")}), "0\n") << "the deleted name is free";
}

}  // namespace

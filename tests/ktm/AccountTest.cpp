// Other accounts in the same folder: a folder made read-only by its owner in
// the middle of a commit, and folders shared as /tmp is (1777) or with a group
// (0775), where each account has its own store and so its own transactions
// on the same names. Run as root, which can act as the other accounts.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "KtmTestUtil.h"
#include "TempDir.h"

namespace {

using namespace ktest;
using DiskState = std::map<std::string, std::string>;

constexpr int kShared = 65534;  // the group both accounts are in

// An account's own per-user folders below the test's folder, owned by it.
struct Account {
  int uid;
  std::string home;
  std::vector<std::string> env;
  Account(int id, const std::string& under) : uid(id), home(under + "/home" + std::to_string(id)) {
    ::mkdir(home.c_str(), 0700);
    for (const char* sub : {"config", "state", "data", "cache", "runtime"}) ::mkdir((home + "/" + sub).c_str(), 0700);
    vtest::RunProcess({"/bin/chown", "-R", std::to_string(uid) + ":" + std::to_string(kShared), home});
    env = {"HOME=" + home,           "XDG_CONFIG_HOME=" + home + "/config", "XDG_STATE_HOME=" + home + "/state",
           "XDG_DATA_HOME=" + home + "/data", "XDG_CACHE_HOME=" + home + "/cache", "XDG_RUNTIME_DIR=" + home + "/runtime"};
  }
  Child Spawn(const std::vector<std::string>& args, std::vector<std::string> extra = {}) const {
    extra.insert(extra.end(), env.begin(), env.end());
    return ktest::Spawn(args, extra, false, uid, kShared);
  }
  std::string Run(const std::vector<std::string>& args) const {
    Child c = Spawn(args);
    std::string s = c.ReadAll();
    c.Wait();
    return s;
  }
};

void Own(const std::string& path, int uid) {
  ASSERT_EQ(vtest::RunProcess({"/bin/chown", "-R", std::to_string(uid) + ":" + std::to_string(kShared), path}).code, 0);
}

// Whether the child stopped itself before the watchdog (false: it ended, or never stopped).
bool WaitStopped(pid_t pid) {
  for (int i = 0; i < 3000; ++i) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WUNTRACED | WNOHANG);
    if (r == pid) return WIFSTOPPED(status);
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return false;
}

// Whether the account uid may run the helper and reach path.
bool Reachable(int uid, const std::string& path) {
  pid_t pid = fork();
  if (pid == 0) {
    bool ok = setgroups(0, nullptr) == 0 && setgid(kShared) == 0 && setuid(uid) == 0 && ::access(KTM_HELPER, X_OK) == 0 &&
              ::access(path.c_str(), X_OK) == 0;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class OtherAccounts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "not root: cannot act as other accounts";
    ASSERT_EQ(::chmod(top_.path().c_str(), 0755), 0);
    if (!Reachable(65533, top_.path()))
      GTEST_SKIP() << "another account cannot reach the build or the temporary folder (a folder above is closed to it)";
  }
  vtest::TempDir top_;
};

const std::vector<std::string> kSteps = {"d a", "m b c", "c n", "k k"};
const DiskState kBefore = {{"a", "a"}, {"b", "b"}, {"keep", "keep"}};
const DiskState kAfter = {{"c", "b"}, {"k", "<dir>"}, {"keep", "keep"}, {"n", ""}};

// The folder's owner stops its commit at a call, makes the folder read-only
// (chmod a-w, as a user protecting it), and lets the commit go on: every
// rename, creation and removal in it now fails. The commit's answer must be
// the truth, and once the folder is writable again the next listing leaves
// the whole commit or none of it: an undo that could not remove the new file
// or folder it made leaves that to the put-back.
TEST_F(OtherAccounts, AFolderMadeReadOnlyMidCommit) {
  Account owner(kShared, top_.path());
  std::vector<std::pair<const char*, long>> points = {{"stat", 1}};
  for (long n = 1; n <= 6; ++n) points.push_back({"sync", n});
  for (long n = 1; n <= 4; ++n) points.push_back({"rename", n});
  int undone = 0, done = 0;
  for (const auto& [kind, nth] : points) {
    SCOPED_TRACE(std::string("read-only from ") + kind + " " + std::to_string(nth));
    const std::string d = top_.sub("D" + std::string(kind) + std::to_string(nth));
    ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
    for (const auto& e : kBefore) Touch(d + "/" + e.first, e.second);
    Own(d, owner.uid);
    std::vector<std::string> args = {"commit-steps", d};
    args.insert(args.end(), kSteps.begin(), kSteps.end());
    Child c = owner.Spawn(args, {std::string("VARNEL_KILL_KIND=") + kind, "VARNEL_KILL_AT=" + std::to_string(nth),
                                 "VARNEL_FAIL_ERRNO=-1"});
    bool stopped = WaitStopped(c.pid);
    if (stopped) {
      EXPECT_EQ(vtest::RunProcess({"/bin/chmod", "a-w", d}).code, 0);
    }
    ::kill(c.pid, SIGCONT);
    std::string answer = c.ReadAll();
    c.Wait();
    if (!stopped) continue;  // the commit makes fewer such calls
    ASSERT_EQ(::chmod(d.c_str(), 0755), 0);
    std::string listed = owner.Run({"list", d});
    DiskState disk = Disk(d);
    if (answer == "committed 1\n") {
      ++done;
      // A drop refused once the commit is decided keeps the deleted file under
      // its temporary name, reported, rather than the commit pending for ever.
      for (auto it = disk.begin(); it != disk.end();)
        if (it->first.rfind(".varnel-txn-", 0) == 0 && it->second == kBefore.at("a")) it = disk.erase(it);
        else ++it;
      EXPECT_EQ(disk, kAfter);
    } else {
      ++undone;
      EXPECT_EQ(answer, "committed 0\n");
      EXPECT_EQ(disk, kBefore);
    }
  }
  EXPECT_GT(undone, 0) << "no read-only folder came before the commit was decided";
}

// A folder shared as /tmp is (1777: each may remove only their own) or with
// a group (2775), used by two accounts, each with its own store and so its
// own transactions on the same names: each deletes and moves the other's file
// and its own into names the other takes too, and they commit one after the
// other. Whatever each commit answers, it is whole or absent, and every file
// of either is still there, under a name that one of them gave it.
TEST_F(OtherAccounts, ASharedFolderUsedByTwoAccountsWithStoresOfTheirOwn) {
  struct Mode {
    const char* what;
    mode_t mode;
  } modes[] = {{"sticky, as /tmp", 01777}, {"the group's", 02775}};
  for (const auto& m : modes)
    for (bool firstWins : {true, false}) {
      SCOPED_TRACE(std::string(m.what) + (firstWins ? "" : ", the other commits first"));
      vtest::TempDir homes;
      ASSERT_EQ(::chmod(homes.path().c_str(), 0755), 0);
      Account one(65533, homes.path()), two(65532, homes.path());
      const std::string s = top_.sub(std::string(firstWins ? "w" : "l") + std::to_string(m.mode));
      ASSERT_EQ(::mkdir(s.c_str(), 0755), 0);
      ASSERT_EQ(::chown(s.c_str(), 0, kShared), 0);
      ASSERT_EQ(::chmod(s.c_str(), m.mode), 0);
      for (const Account* a : {&one, &two}) {
        std::string me = std::to_string(a->uid);
        Touch(s + "/own" + me, "own " + me);
        Touch(s + "/del" + me, "del " + me);
        Own(s + "/own" + me, a->uid);
        Own(s + "/del" + me, a->uid);
      }
      const std::string o1 = std::to_string(one.uid), o2 = std::to_string(two.uid);
      // Each deletes the other's del file, moves its own file to the shared
      // name "t", and makes "n".
      Child c1 = one.Spawn({"commit-on-signal", s, "d del" + o2, "m own" + o1 + " t", "c n"});
      Child c2 = two.Spawn({"commit-on-signal", s, "d del" + o1, "m own" + o2 + " t", "c n"});
      ASSERT_EQ(c1.ReadLine(), "ready");
      ASSERT_EQ(c2.ReadLine(), "ready");
      Child& first = firstWins ? c1 : c2;
      Child& second = firstWins ? c2 : c1;
      ::kill(first.pid, SIGUSR1);
      std::string a1 = first.ReadLine();
      ::kill(second.pid, SIGUSR1);
      std::string a2 = second.ReadLine();
      for (Child* c : {&c1, &c2}) {
        c->Kill();
        c->Wait();
      }
      // Each listing (its own store) puts back whatever its commit left.
      one.Run({"list", s});
      two.Run({"list", s});
      DiskState disk = Disk(s);
      const std::string& aFirst = firstWins ? o1 : o2;
      const std::string& aSecond = firstWins ? o2 : o1;
      // The second commit's t and n are taken by then (or its deletion refused):
      // it must refuse with nothing done.
      EXPECT_EQ(a2.rfind("committed 0 ", 0), 0u) << a2;
      if (m.mode & S_ISVTX) {
        // No one can remove another's file there: each commit is refused as the file system refuses it.
        EXPECT_EQ(a1, "committed 0 5");
        EXPECT_EQ(disk, (DiskState{{"own" + o1, "own " + o1}, {"own" + o2, "own " + o2}, {"del" + o1, "del " + o1},
                                   {"del" + o2, "del " + o2}}));
      } else {
        EXPECT_EQ(a1, "committed 1") << "the first commit finds everything as its transaction saw it";
        EXPECT_EQ(disk, (DiskState{{"t", "own " + aFirst}, {"n", ""}, {"own" + aSecond, "own " + aSecond},
                                   {"del" + aFirst, "del " + aFirst}}));
      }
    }
}

// One account's commit in the group's folder stopped at a call (or killed
// there) while the other account, with its own store, lists the folder and
// commits its own new file in it: the other sees none of the first one's
// temporary names and leaves its journal and set-aside entries alone. The
// first one, continued (or its next listing, after the kill), ends whole.
TEST_F(OtherAccounts, AnotherAccountBesideACommitStoppedInASharedFolder) {
  vtest::TempDir homes;
  ASSERT_EQ(::chmod(homes.path().c_str(), 0755), 0);
  Account one(65533, homes.path()), two(65532, homes.path());
  std::vector<std::pair<const char*, long>> points;
  for (long n = 1; n <= 5; ++n) points.push_back({"sync", n});
  for (long n = 1; n <= 3; ++n) points.push_back({"rename", n});
  int seen = 0;
  for (bool killed : {false, true})
    for (const auto& [kind, nth] : points) {
      SCOPED_TRACE(std::string(killed ? "killed" : "stopped") + " at " + kind + " " + std::to_string(nth));
      const std::string s = top_.sub(std::string(killed ? "k" : "s") + kind + std::to_string(nth));
      ASSERT_EQ(::mkdir(s.c_str(), 0755), 0);
      ASSERT_EQ(::chown(s.c_str(), 0, kShared), 0);
      ASSERT_EQ(::chmod(s.c_str(), 02775), 0);
      for (const auto& e : kBefore) Touch(s + "/" + e.first, e.second);
      Own(s + "/a", one.uid);
      Own(s + "/b", one.uid);
      Own(s + "/keep", two.uid);
      std::vector<std::string> args = {"commit-steps", s};
      args.insert(args.end(), kSteps.begin(), kSteps.end());
      Child c = one.Spawn(args, {std::string("VARNEL_KILL_KIND=") + kind, "VARNEL_KILL_AT=" + std::to_string(nth),
                                 "VARNEL_FAIL_ERRNO=-1"});
      if (!WaitStopped(c.pid)) {
        c.ReadAll();
        c.Wait();
        continue;
      }
      const DiskState during = Disk(s);
      bool setAside = false;
      for (const auto& e : during) setAside = setAside || e.first.rfind(".varnel-txn-", 0) == 0;
      seen += setAside;
      std::string listed = two.Run({"list", s});
      EXPECT_EQ(listed.find(".varnel-txn-"), std::string::npos) << listed;
      EXPECT_EQ(two.Run({"commit-steps", s, "c x2"}), "committed 1\n");
      DiskState now = Disk(s);
      EXPECT_EQ(now.erase("x2"), 1u);
      EXPECT_EQ(now, during) << "the other account changed what the stopped commit left";
      if (killed) c.Kill();
      ::kill(c.pid, SIGCONT);
      std::string answer = c.ReadAll();
      c.Wait();
      one.Run({"list", s});  // after a kill: recovers the commit
      DiskState disk = Disk(s);
      EXPECT_EQ(disk.erase("x2"), 1u);
      if (!killed) {
        EXPECT_EQ(answer, "committed 1\n");
      }
      if (disk != kBefore) {
        EXPECT_EQ(disk, kAfter) << "neither the commit whole nor none of it";
      }
    }
  EXPECT_GT(seen, 0) << "no stop came while entries were set aside";
}

}  // namespace

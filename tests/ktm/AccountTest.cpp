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

class OtherAccounts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "not root: cannot act as other accounts";
    ASSERT_EQ(::chmod(top_.path().c_str(), 0755), 0);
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

}  // namespace

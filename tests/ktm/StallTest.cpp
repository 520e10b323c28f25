// A process stopped with SIGSTOP in the middle of a commit, a recovery or a
// listing holds the others for no longer than the store's bound (and one with
// a transaction past its time, not at all): their calls return
// with their result or ERROR_TIMEOUT, and once it is continued its work ends
// whole. The other calls run in helper processes, so a call that never
// returns fails the test at the watchdog instead of hanging it.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <time.h>

#include "KtmTestUtil.h"
#include "TempDir.h"

using namespace ktest;

namespace {

const int kWatchdogSeconds = 60;

int64_t SecondsNow() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec;
}

// The helper's whole output once it ends; *ended false (and the helper
// killed) when it was still running at the watchdog.
std::string OutputWithin(Child& c, bool* ended) {
  std::string s;
  int64_t until = SecondsNow() + kWatchdogSeconds;
  *ended = false;
  while (SecondsNow() < until) {
    struct pollfd p = {c.out, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(c.out, buf, sizeof buf);
    if (n <= 0) {
      *ended = true;
      break;
    }
    s.append(buf, n);
  }
  if (!*ended) c.Kill();
  c.Wait();
  return s;
}

// One line of the helper's output, or "" at the watchdog.
std::string LineWithin(Child& c) {
  std::string line;
  int64_t until = SecondsNow() + kWatchdogSeconds;
  while (SecondsNow() < until) {
    struct pollfd p = {c.out, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    char ch;
    if (::read(c.out, &ch, 1) != 1 || ch == '\n') return line;
    line.push_back(ch);
  }
  return line;
}

std::string RunToEnd(const std::vector<std::string>& args, bool* ended) {
  Child c = Spawn(args);
  return OutputWithin(c, ended);
}

// A helper that stops itself at a fault point; always continued and reaped.
class Stopped {
 public:
  explicit Stopped(const std::vector<std::string>& args, const std::vector<std::string>& env) : c_(Spawn(args, env)) {}
  ~Stopped() {
    if (c_.pid > 0 && c_.out >= 0) {
      ::kill(c_.pid, SIGCONT);
      c_.Kill();
      c_.Wait();
    }
  }
  // Whether it stopped before the watchdog.
  bool WaitStopped() {
    int64_t until = SecondsNow() + kWatchdogSeconds;
    while (SecondsNow() < until) {
      int status = 0;
      pid_t r = waitpid(c_.pid, &status, WUNTRACED | WNOHANG);
      if (r == c_.pid && WIFSTOPPED(status)) return true;
      if (r == c_.pid) return false;  // ended without stopping
      struct timespec pause = {0, 10 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    return false;
  }
  std::string ContinueAndFinish(bool* ended) {
    ::kill(c_.pid, SIGCONT);
    return OutputWithin(c_, ended);
  }

 private:
  Child c_;
};

class Stall : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short bounds keep the run short; the helpers inherit them.
    setenv("VARNEL_STORE_WAIT_MS", "300", 1);
    CloseHandle(NewTransaction());  // the store exists, as it does once anyone used it
    ASSERT_EQ(mkdir(other_.c_str(), 0700), 0);
    Touch(other_ + "/x", "x");
  }
  void TearDown() override { unsetenv("VARNEL_STORE_WAIT_MS"); }

  std::string Name(char prefix, int i) const { return std::string(1, prefix) + std::to_string(i); }

  vtest::TempDir tmp_;
  std::string dir_ = tmp_.sub("big"), other_ = tmp_.sub("other");
};

struct OtherCall {
  const char* what;
  std::vector<std::string> args;  // "@" stands for the busy folder, "#" for another one
  std::string expect;             // the helper's output
};

std::vector<std::string> Args(const OtherCall& c, const std::string& busy, const std::string& other) {
  std::vector<std::string> out;
  for (const auto& a : c.args) {
    if (a[0] == '@') out.push_back(busy + a.substr(1));
    else if (a[0] == '#') out.push_back(other + a.substr(1));
    else out.push_back(a);
  }
  return out;
}

// Beside a commit (or its recovery) stopped half-way, which holds the store:
// each of these is refused once the store's bound has passed.
const OtherCall kBesideAStoppedCommit[] = {
    {"a listing of the folder half done", {"list-or-error", "@"}, "error 1460\n"},
    {"CreateTransaction", {"create-transaction"}, "error 1460\n"},
    {"a plain delete in another folder", {"try", "delete", "#/x"}, "1460\n"},
};

// Each call, run in a helper, returns before the watchdog with its answer.
template <size_t N>
void ExpectAnswers(const OtherCall (&calls)[N], const std::string& busy, const std::string& other) {
  for (const auto& c : calls) {
    bool ended;
    std::string out = RunToEnd(Args(c, busy, other), &ended);
    EXPECT_TRUE(ended) << c.what << " did not return";
    EXPECT_EQ(out, c.expect) << c.what;
  }
}

TEST_F(Stall, ACommitStoppedHalfWayHoldsTheOthersForTheBoundOnlyAndThenEndsWhole) {
  const int kFiles = 400;
  ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
  std::vector<std::string> args = {"commit-steps", dir_};
  for (int i = 0; i < kFiles; ++i) {
    Touch(dir_ + "/" + Name('f', i), std::to_string(i));
    args.push_back("m " + Name('f', i) + " " + Name('g', i));
  }
  // A transaction of another process, ready before the stop, committed while it lasts.
  Child waiting = Spawn({"commit-on-signal", other_, "c made"});
  ASSERT_EQ(LineWithin(waiting), "ready");
  // And one of this process, whose handle is closed while it lasts.
  Touch(other_ + "/held", "h");
  HANDLE held = NewTransaction();
  ASSERT_TRUE(DeleteFileTransactedW(W(other_ + "/held").c_str(), held));

  // Stopped at the kFiles-th rename: every entry set aside, none placed yet.
  Stopped committer(args, {"VARNEL_KILL_KIND=rename", "VARNEL_KILL_AT=" + std::to_string(kFiles), "VARNEL_FAIL_ERRNO=-1"});
  ASSERT_TRUE(committer.WaitStopped());

  ExpectAnswers(kBesideAStoppedCommit, dir_, other_);
  // This process has the store open, as a running copy has: a folder no commit under way changes reads as it is.
  EXPECT_EQ(Names(other_), std::vector<std::string>({"held", "x"}));
  ::kill(waiting.pid, SIGUSR1);
  EXPECT_EQ(LineWithin(waiting), "committed 0 1460") << "another process's commit";
  CloseHandle(held);
  EXPECT_FALSE(Disk(other_).count("made")) << "a commit that timed out did nothing";

  bool ended;
  EXPECT_EQ(committer.ContinueAndFinish(&ended), "committed 1\n");
  EXPECT_TRUE(ended);
  std::map<std::string, std::string> expect;
  for (int i = 0; i < kFiles; ++i) expect[Name('g', i)] = std::to_string(i);
  EXPECT_EQ(Disk(dir_), expect) << "every rename done, nothing left under a temporary name";

  ::kill(waiting.pid, SIGUSR1);
  EXPECT_EQ(LineWithin(waiting), "committed 1") << "the transaction that timed out is still whole";
  waiting.Wait();
  // The transaction closed while the store was held is rolled back at this process's next look.
  EXPECT_EQ(Names(other_), std::vector<std::string>({"held", "made", "x"}));
  EXPECT_EQ(RunToEnd({"try", "delete", other_ + "/held"}, &ended), "0\n") << "the closed transaction's name is free";
  EXPECT_EQ(Disk(other_), (std::map<std::string, std::string>{{"made", ""}, {"x", "x"}}));
  std::string listed = RunToEnd({"list-or-error", dir_}, &ended);
  EXPECT_EQ(Lines(listed).size(), static_cast<size_t>(kFiles) + 1) << listed.substr(0, 200);
}

TEST_F(Stall, AListingStoppedHalfWayKeepsNoWriterOutAndThenShowsOneState) {
  const int kFiles = 3000;
  ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
  for (int i = 0; i < kFiles; ++i) Touch(dir_ + "/" + Name('f', i));
  // Stopped half-way through the look at each entry.
  Stopped lister({"list", dir_}, {"VARNEL_SYS_FAULT=stat:" + std::to_string(kFiles / 2) + ":stop"});
  ASSERT_TRUE(lister.WaitStopped());

  const OtherCall kCalls[] = {
      {"CreateTransaction", {"create-transaction"}, "ok\n"},
      {"a commit in the folder being listed", {"commit-steps", "@", "m f0 g0", "d f1"}, "committed 1\n"},
      {"a commit in another folder", {"commit-steps", "#", "c y"}, "committed 1\n"},
      {"a plain delete", {"try", "delete", "#/x"}, "0\n"},
  };
  ExpectAnswers(kCalls, dir_, other_);

  bool ended;
  std::vector<std::string> names = Lines(lister.ContinueAndFinish(&ended));
  ASSERT_TRUE(ended);
  std::sort(names.begin(), names.end());
  std::vector<std::string> after;
  for (int i = 2; i < kFiles; ++i) after.push_back(Name('f', i));
  after.push_back("g0");
  std::sort(after.begin(), after.end());
  EXPECT_EQ(names, after) << "the listing shows the folder after the commit, whole";
}

// A commit killed half-way leaves its work to the next process; that one is
// stopped at a rename of its recovery, or killed there while stopped. The
// others' calls come back within the bound, none takes the stopped recovery
// over, and once it goes on (or, killed, the next process recovers) the
// commit ends whole.
TEST_F(Stall, ARecoveryStoppedHalfWayHoldsTheOthersForTheBoundOnlyAndThenEndsWhole) {
  const int kFiles = 20;
  for (bool killed : {false, true})
    for (long at : {1L, kFiles / 2L}) {
      SCOPED_TRACE(std::string(killed ? "killed" : "continued") + " at its rename " + std::to_string(at));
      vtest::TempDir tmp;
      const std::string dir = tmp.sub("d"), other = tmp.sub("o");
      ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
      ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
      Touch(other + "/x", "x");
      std::vector<std::string> args = {"commit-steps", dir};
      std::map<std::string, std::string> before, after;
      for (int i = 0; i < kFiles; ++i) {
        Touch(dir + "/" + Name('f', i), std::to_string(i));
        before[Name('f', i)] = std::to_string(i);
        // Swaps in pairs: every entry goes through its temporary name.
        int j = i ^ 1;
        args.push_back("m " + Name('f', i) + " " + Name('t', i));
        after[Name('f', j)] = std::to_string(i);
      }
      for (int i = 0; i < kFiles; ++i) args.push_back("m " + Name('t', i) + " " + Name('f', i ^ 1));
      Child cut = Spawn(args, {"VARNEL_KILL_KIND=rename", "VARNEL_KILL_AT=" + std::to_string(kFiles)});
      cut.ReadAll();
      ASSERT_TRUE(WIFSIGNALED(cut.Wait())) << "the commit makes that many renames";
      {
        Stopped recoverer({"list-or-error", dir}, {"VARNEL_SYS_FAULT=rename:" + std::to_string(at) + ":stop"});
        ASSERT_TRUE(recoverer.WaitStopped());
        ExpectAnswers(kBesideAStoppedCommit, dir, other);
        if (!killed) {
          bool ended;
          std::string listed = recoverer.ContinueAndFinish(&ended);
          EXPECT_TRUE(ended);
          EXPECT_EQ(listed.substr(0, 3), "ok\n") << listed.substr(0, 100);
        }
      }  // a recoverer not continued is killed here
      bool ended;
      std::string listed = RunToEnd({"list-or-error", dir}, &ended);
      EXPECT_EQ(Lines(listed).size(), static_cast<size_t>(kFiles) + 1) << listed.substr(0, 100);
      EXPECT_EQ(Disk(dir), after) << "the commit is not whole";
      EXPECT_EQ(RunToEnd({"try", "delete", other + "/x"}, &ended), "0\n") << "the store is free again";
    }
}

// A process stopped with a transaction whose time runs out meanwhile: the
// others may take its names once it is past, and do; continued, its commit
// and every later call fail as for a transaction rolled back, and nothing it
// did comes back over what the others did.
TEST_F(Stall, AStoppedTransactionPastItsTimeFailsCleanlyOnceContinued) {
  ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
  Touch(dir_ + "/a", "a");
  Touch(dir_ + "/b", "b");
  Child late = Spawn({"commit-on-signal", dir_, "d a", "m b c", "c n"}, {"KTM_HELPER_TIMEOUT_MS=300"});
  ASSERT_EQ(LineWithin(late), "ready");
  ::kill(late.pid, SIGSTOP);
  bool ended;
  int64_t until = SecondsNow() + kWatchdogSeconds;
  std::string freed;
  while (SecondsNow() < until && (freed = RunToEnd({"try", "create", dir_ + "/n"}, &ended)) != "0\n") {
    struct timespec pause = {0, 50 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  ASSERT_EQ(freed, "0\n") << "the name of a transaction past its time stays held";
  EXPECT_EQ(RunToEnd({"commit-steps", dir_, "m b c", "m a b"}, &ended), "committed 1\n");
  const std::map<std::string, std::string> others = {{"b", "a"}, {"c", "b"}, {"n", ""}};
  EXPECT_EQ(Disk(dir_), others);
  ::kill(late.pid, SIGCONT);
  ::kill(late.pid, SIGUSR1);
  std::string answer = LineWithin(late), then = LineWithin(late);
  late.Wait();
  EXPECT_EQ(answer, "committed 0 " + std::to_string(ERROR_TRANSACTION_ALREADY_ABORTED));
  EXPECT_EQ(then, "then " + std::to_string(ERROR_TRANSACTION_NOT_ACTIVE)) << "a call of the ended transaction";
  EXPECT_EQ(Disk(dir_), others);
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"b", "c", "n"}));
}

}  // namespace

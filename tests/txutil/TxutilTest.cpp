// txutil over a store that real processes left behind: a child opens a
// transaction and is killed, or is killed inside its commit; `txutil list`
// shows the transaction with its owner gone, `txutil resolve` ends it, and the
// folder is as the platform promises. Usage and store errors have their codes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fileapi.h>
#include <ktm/Ktm.h>
#include <winbase.h>

#include <dirent.h>
#include <map>
#include <string>
#include <vector>

#include <files/PathMap.h>

#include "ChildProcess.h"
#include "TempDir.h"


namespace {

using vtest::Drain;
using vtest::Result;
using vtest::RunProcess;
using vtest::Spawn;

Result Txutil(const char* command) { return RunProcess({TXUTIL_PATH, command}); }

// A child holding an open transaction over dir, waiting to be killed.
struct Holder {
  pid_t pid = -1;
  explicit Holder(const std::string& dir) {
    int out, err;
    pid = Spawn({TXUTIL_CHILD, "hold", dir}, &out, &err);
    std::string line;
    char c;
    while (read(out, &c, 1) == 1 && c != '\n') line += c;  // blocks until the child is ready (or ends)
    close(out);
    close(err);
    EXPECT_EQ(line, "ready");
  }
  void Kill() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~Holder() { Kill(); }
};

void Touch(const std::string& path, const std::string& content) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);
}

std::map<std::string, std::string> Disk(const std::string& dir) {
  std::map<std::string, std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    std::string c;
    int fd = open((dir + "/" + n).c_str(), O_RDONLY);
    if (fd >= 0) {
      c = Drain(fd);
      close(fd);
    }
    out[n] = c;
  }
  closedir(d);
  return out;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}


std::string StoreFolder() { return std::string(getenv("XDG_STATE_HOME")) + "/varnel"; }

// A plain writer's view: 6800 while a live transaction reserves the name.
DWORD PlainCreate(const std::string& path) {
  vktm::InstallStoreGuard();
  HANDLE h = CreateFileW(vfiles::PathFromPosix(path).c_str(), GENERIC_READ, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(h);
  unlink(path.c_str());
  return 0;
}

class TxutilTest : public ::testing::Test {
 protected:
  void TearDown() override { Txutil("resolve"); }  // no test leaves a dead owner's transaction to the next
  vtest::TempDir tmp_;
};

TEST_F(TxutilTest, KilledOwnerIsListedGoneThenResolvedWithTheFolderUnchanged) {
  std::string d = tmp_.sub("demo");
  ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  Touch(d + "/a", "a");
  Touch(d + "/b", "b");
  auto before = Disk(d);
  Holder child(d);
  pid_t pid = child.pid;
  Result live = Txutil("list");
  EXPECT_EQ(live.code, 0) << live.err;
  EXPECT_NE(live.out.find("process " + std::to_string(pid) + ", running"), std::string::npos) << live.out;
  child.Kill();

  Result listed = Txutil("list");
  ASSERT_EQ(listed.code, 0) << listed.err;
  EXPECT_EQ(Count(listed.out, "transaction "), 1) << listed.out;
  EXPECT_NE(listed.out.find("process " + std::to_string(pid) + ", gone"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("state     active"), std::string::npos) << listed.out;
  for (const char* n : {"/new", "/a", "/a2", "/b"})
    EXPECT_NE(listed.out.find("reserved  " + d + n + "\n"), std::string::npos) << n << "\n" << listed.out;
  // Listing changed nothing: the transaction is still there to be resolved.
  EXPECT_EQ(Txutil("list").out, listed.out);

  Result resolved = Txutil("resolve");
  EXPECT_EQ(resolved.code, 0) << resolved.err;
  EXPECT_NE(resolved.out.find("rolled back (owner gone)"), std::string::npos) << resolved.out;
  Result after = Txutil("list");
  EXPECT_EQ(after.code, 0);
  EXPECT_EQ(after.out, "No live transactions.\n");
  EXPECT_EQ(Disk(d), before);
  for (const char* n : {"/new", "/a2"}) EXPECT_EQ(PlainCreate(d + n), 0u) << n << " is still reserved";
}

TEST_F(TxutilTest, RunningOwnerIsLeftAloneAndOddNamesAreEscaped) {
  std::string d = tmp_.sub("odd\\dir\xff");
  ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  Touch(d + "/a", "a");
  Touch(d + "/b", "b");
  Holder child(d);
  Result resolved = Txutil("resolve");
  EXPECT_EQ(resolved.code, 0) << resolved.err;
  EXPECT_NE(resolved.out.find("Nothing to resolve"), std::string::npos) << resolved.out;
  Result listed = Txutil("list");
  EXPECT_NE(listed.out.find("running"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("/odd\\\\dir\\xff/new\n"), std::string::npos) << listed.out;
  EXPECT_EQ(PlainCreate(d + "/new"), static_cast<DWORD>(ERROR_TRANSACTIONAL_CONFLICT));
  child.Kill();
}

// C1 controls are valid UTF-8 but no more printable than C0 ones: U+009B is
// a terminal's CSI and U+0085 a line break, so they are escaped byte by byte.
TEST_F(TxutilTest, ControlCharactersAboveAsciiAreEscapedToo) {
  std::string d = tmp_.sub("c1\xc2\x9b" "31m\xc2\x85" "end\xc2\xa0nbsp");
  ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  Touch(d + "/a", "a");
  Touch(d + "/b", "b");
  Holder child(d);
  Result listed = Txutil("list");
  EXPECT_EQ(listed.code, 0) << listed.err;
  EXPECT_NE(listed.out.find("/c1\\xc2\\x9b" "31m\\xc2\\x85" "end\xc2\xa0nbsp/new\n"), std::string::npos)
      << listed.out;
  for (const char* raw : {"\xc2\x9b", "\xc2\x85"}) EXPECT_EQ(listed.out.find(raw), std::string::npos) << listed.out;
  child.Kill();
}

TEST_F(TxutilTest, CommitCutOffByAKillIsListedAndCompletedByResolve) {
  // How many calls the commit makes, from a run that is not killed.
  std::string probe = tmp_.sub("probe");
  ASSERT_EQ(mkdir(probe.c_str(), 0755), 0);
  Touch(probe + "/a", "a");
  Touch(probe + "/b", "b");
  Result full = RunProcess({TXUTIL_CHILD, "commit", probe, "0"});
  long calls = 0;
  ASSERT_EQ(sscanf(full.out.c_str(), "committed 1 calls %ld", &calls), 1) << full.out;
  const std::map<std::string, std::string> committed = {{"a2", "a"}, {"new", ""}};
  ASSERT_EQ(Disk(probe), committed);

  // Kill points from the middle on, until one leaves the commit cut off.
  bool cutOff = false;
  for (long at = calls / 2; at < calls && !cutOff; ++at) {
    std::string d = tmp_.sub("demo" + std::to_string(at));
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    Touch(d + "/a", "a");
    Touch(d + "/b", "b");
    Result killed = RunProcess({TXUTIL_CHILD, "commit", d, std::to_string(at)});
    ASSERT_EQ(killed.code, 128 + SIGKILL) << killed.out;
    Result listed = Txutil("list");
    if (listed.out.find("state     committing") == std::string::npos) {
      Txutil("resolve");
      continue;
    }
    cutOff = true;
    EXPECT_NE(listed.out.find(", gone"), std::string::npos) << listed.out;
    Result resolved = Txutil("resolve");
    EXPECT_EQ(resolved.code, 0) << resolved.err;
    EXPECT_NE(resolved.out.find("commit finished"), std::string::npos) << resolved.out;
    EXPECT_EQ(Txutil("list").out, "No live transactions.\n");
    EXPECT_EQ(Disk(d), committed) << "killed at call " << at;
  }
  EXPECT_TRUE(cutOff) << "no kill point left a cut-off commit";
}

// A commit of many renames killed half-way (each file moved straight to its
// new name, half of them moved), then its store lost in part or whole:
// `txutil resolve FOLDER` puts every file back under its own name (the old
// ones, where the store no longer knows the commit), and says so.
struct LostStore {
  const char* name;
  std::vector<const char*> remove;  // files of the store folder removed ("" the folder itself)
  bool completed;                   // the store still has the plan: the commit is finished
  bool taken = false;               // f0 is made anew before resolving: f0's own file cannot go back
};

class TxutilLostStore : public ::testing::TestWithParam<LostStore> {};

TEST_P(TxutilLostStore, ResolveWithTheFolderPutsEveryFileBack) {
  const LostStore& c = GetParam();
  vtest::TempDir demo;
  const int n = 200;
  for (int i = 0; i < n; ++i) Touch(demo.sub("f" + std::to_string(i)), "c" + std::to_string(i));
  Result killed = RunProcess({TXUTIL_CHILD, "renames", demo.path(), std::to_string(n), std::to_string(n / 2)});
  ASSERT_EQ(killed.code, 128 + SIGKILL) << killed.out;
  for (const char* f : c.remove) {
    if (!*f) vtest::RemoveTree(StoreFolder());
    else unlink((StoreFolder() + "/" + f).c_str());
  }
  if (c.taken) Touch(demo.sub("f0"), "theirs");
  Result resolved = RunProcess({TXUTIL_PATH, "resolve", demo.path()});
  auto disk = Disk(demo.path());
  int found = 0;
  for (int i = 0; i < n; ++i) found += disk[(c.completed ? "g" : "f") + std::to_string(i)] == "c" + std::to_string(i);
  if (c.taken) {
    EXPECT_EQ(resolved.code, 3) << resolved.out << resolved.err;
    EXPECT_NE(resolved.err.find("f0 exists now"), std::string::npos) << resolved.err;
    EXPECT_NE(resolved.out.find("1 entry left under temporary names"), std::string::npos) << resolved.out;
    EXPECT_EQ(disk["f0"], "theirs");
    EXPECT_EQ(found, n - 1);
    EXPECT_EQ(disk.size(), static_cast<size_t>(n + 2)) << "f0's own file and the journal that names it are kept";
    return;
  }
  EXPECT_EQ(resolved.code, 0) << resolved.out << resolved.err;
  EXPECT_NE(resolved.out.find("nothing left set aside"), std::string::npos) << resolved.out;
  EXPECT_EQ(disk.size(), static_cast<size_t>(n)) << "nothing but the files is left";
  EXPECT_EQ(found, n);
}

INSTANTIATE_TEST_SUITE_P(Table, TxutilLostStore,
                         ::testing::Values(LostStore{"StoreIntact", {}, true},
                                           LostStore{"LogRemoved", {"txn.db-wal", "txn.db-shm"}, false},
                                           LostStore{"StoreFolderRemoved", {""}, false},
                                           LostStore{"NameTakenMeanwhile", {""}, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
  const char* name;
  std::vector<std::string> args;
  const char* store;  // "": no store; "garbage": a damaged file; "dir": txn.db is a folder
  int code;
  const char* stream;  // "out" or "err"
  const char* says;
};

class TxutilErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(TxutilErrors, ExitCodeAndMessage) {
  const ErrorCase& c = GetParam();
  std::string folder = StoreFolder();
  vtest::RemoveTree(folder);
  if (*c.store) {
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    if (std::string(c.store) == "dir") ASSERT_EQ(mkdir((folder + "/txn.db").c_str(), 0700), 0);
    else Touch(folder + "/txn.db", std::string(4096, 'x'));
  }
  std::vector<std::string> args = c.args;
  args.insert(args.begin(), TXUTIL_PATH);
  Result r = RunProcess(args);
  EXPECT_EQ(r.code, c.code) << r.out << r.err;
  const std::string& text = std::string(c.stream) == "out" ? r.out : r.err;
  EXPECT_NE(text.find(c.says), std::string::npos) << "out: " << r.out << "\nerr: " << r.err;
  if (std::string(c.store) == "garbage") {
    std::string kept;
    int fd = open((folder + "/txn.db").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << "the damaged store must be left where it is";
    kept = Drain(fd);
    close(fd);
    EXPECT_EQ(kept, std::string(4096, 'x'));
  }
  vtest::RemoveTree(folder);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TxutilErrors,
    ::testing::Values(ErrorCase{"NoCommand", {}, "", 2, "err", "a command is needed"},
                      ErrorCase{"UnknownCommand", {"commit"}, "", 2, "err", "unknown command \"commit\""},
                      ErrorCase{"ExtraArgument", {"list", "now"}, "", 2, "err", "list takes no arguments"},
                      ErrorCase{"Help", {"--help"}, "", 0, "out", "txutil resolve"},
                      ErrorCase{"NoStoreYet", {"list"}, "", 0, "out", "No live transactions."},
                      ErrorCase{"NothingToResolve", {"resolve"}, "", 0, "out", "Nothing to resolve"},
                      ErrorCase{"DamagedStoreList", {"list"}, "garbage", 1, "err", "is damaged"},
                      ErrorCase{"DamagedStoreResolve", {"resolve"}, "garbage", 1, "err", "is damaged"},
                      ErrorCase{"StoreIsAFolder", {"list"}, "dir", 1, "err", "cannot read the transaction store"}),
    [](const ::testing::TestParamInfo<ErrorCase>& i) { return std::string(i.param.name); });

}  // namespace

// What a real user does around a transaction: copies the folder with their
// own tools while a commit is under way, and keeps names of every shape.
// Nothing of theirs may be lost or left hidden, and a listing of a copy must
// not reach into the folders the commit really changed.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <limits.h>
#include <unistd.h>

#include <functional>

#include "ChildProcess.h"
#include "KtmTestUtil.h"
#include "TempDir.h"

namespace {

using namespace ktest;
using DiskState = std::map<std::string, std::string>;

bool HasTempName(const DiskState& d) {
  for (const auto& e : d)
    if (e.first.rfind(".varnel-txn-", 0) == 0) return true;
  return false;
}

// A commit that moves D/m0 into O and deletes D/d0 (so D gets a journal
// listing an entry placed in another folder), killed at each of its syncs;
// where the kill left D's journal, the user copies D (or the whole parent)
// with cp -a. The next process recovers the real D (and the user may put the
// copy back into it, as a backup is restored); then a listing of the copy
// must leave the real folders as that recovery left them, and show the
// copy's files under their own names, none left under a temporary one.
TEST(UserFolder, AFolderCopiedMidCommitDoesNotUndoTheCommitWhenListed) {
  struct Copy {
    const char* what;
    const char* from;  // below the parent
    const char* to;
    const char* listed;  // the copy's D
    bool restored;       // the copy put back into D after the recovery, D listed
  } copies[] = {
      {"D copied beside itself", "D", "D-copy", "D-copy", false},
      {"the parent copied", ".", "../P-copy", "../P-copy/D", false},
      {"D backed up, then put back", "D", "../backup", "D", true},
  };
  int copied = 0;
  for (const auto& c : copies)
    for (long n = 1; n <= 10; ++n) {
      SCOPED_TRACE(std::string(c.what) + ", killed at sync " + std::to_string(n));
      vtest::TempDir top, state;
      const std::string env = "XDG_STATE_HOME=" + state.path();
      const std::string p = top.sub("P");
      ASSERT_EQ(::mkdir(p.c_str(), 0755), 0);
      ASSERT_EQ(::mkdir((p + "/D").c_str(), 0755), 0);
      ASSERT_EQ(::mkdir((p + "/O").c_str(), 0755), 0);
      Touch(p + "/D/m0", "m0");
      Touch(p + "/D/d0", "d0");
      Child commit = Spawn({"commit-steps", p, "m D/m0 O/m0", "d D/d0"},
                           {env, "VARNEL_KILL_KIND=sync", "VARNEL_KILL_AT=" + std::to_string(n)});
      std::string answer = commit.ReadAll();
      if (!WIFSIGNALED(commit.Wait())) {
        ASSERT_EQ(answer, "committed 1\n");  // past the commit's last sync
        break;
      }
      const bool setAside = HasTempName(Disk(p + "/D"));
      vtest::Result r;
      if (setAside) {
        ++copied;
        r = vtest::RunProcess({"/bin/cp", "-a", p + "/" + c.from, p + "/" + c.to});
        ASSERT_EQ(r.code, 0) << r.err;
      }
      RunHelper({"list", p + "/D"}, {env});  // recovers the cut-off commit in the real folder
      if (!setAside) continue;
      ASSERT_FALSE(HasTempName(Disk(p + "/D")));
      if (c.restored) {
        r = vtest::RunProcess({"/bin/cp", "-a", p + "/" + c.to + "/.", p + "/" + c.from});
        ASSERT_EQ(r.code, 0) << r.err;
      }
      const DiskState d = Disk(p + "/D"), o = Disk(p + "/O");
      const std::string copy = p + "/" + c.listed;
      std::string listed = RunHelper({"list", copy}, {env});
      if (!c.restored) {
        EXPECT_EQ(Disk(p + "/D"), d) << "the listing of the copy changed the real folder";
      }
      EXPECT_EQ(Disk(p + "/O"), o) << "the listing of the copy took back what the commit placed";
      DiskState inCopy = Disk(copy);
      EXPECT_FALSE(HasTempName(inCopy)) << "a file of the copy is left hidden";
      EXPECT_EQ(inCopy["d0"], "d0") << "the copy's file set aside is not under its name";
      for (const auto& e : inCopy) EXPECT_NE(listed.find(e.first + "\n"), std::string::npos) << e.first;
    }
  EXPECT_GT(copied, 0) << "no kill left a journal to copy";
}

// Every entry below root by its path: a file's contents, "<dir>", or
// "-> target" for a link (never followed).
DiskState Tree(const std::string& root, const std::string& below = "") {
  DiskState out;
  DIR* d = opendir((root + below).c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    std::string rel = below + "/" + n, full = root + rel;
    struct stat st;
    if (::lstat(full.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      ssize_t len = ::readlink(full.c_str(), target, sizeof target);
      out[rel] = "-> " + std::string(target, len > 0 ? static_cast<size_t>(len) : 0);
    } else if (S_ISDIR(st.st_mode)) {
      out[rel] = "<dir>";
      for (auto& sub : Tree(root, rel)) out.insert(sub);
    } else {
      out[rel] = Slurp(full);
    }
  }
  closedir(d);
  return out;
}

// The demo folder P/D itself, while a transaction holds changes in it (a
// deleted, b moved to c, n made, the folder k made): renamed, its parent
// renamed, removed with rm -rf, or its path made to lead to a lookalike
// folder (a link to one, or one put in its place). The commit must refuse
// with nothing of anyone's touched, and neither it nor the rollback may act
// in the lookalike; the names are free again afterwards.
TEST(UserFolder, TheFolderItselfChangedUnderAnOpenTransaction) {
  struct Case {
    const char* what;
    std::function<void(const std::string& top)> outside;  // on top/P/D, raw POSIX and real tools
    const char* lookalike;  // a folder the path P/D now leads to, with the same names ("" none)
  } cases[] = {
      {"renamed", [](const std::string& t) { ASSERT_EQ(::rename((t + "/P/D").c_str(), (t + "/P/D2").c_str()), 0); }, ""},
      {"its parent renamed", [](const std::string& t) { ASSERT_EQ(::rename((t + "/P").c_str(), (t + "/P2").c_str()), 0); }, ""},
      {"removed with rm -rf",
       [](const std::string& t) { ASSERT_EQ(vtest::RunProcess({"/bin/rm", "-rf", t + "/P/D"}).code, 0); }, ""},
      {"replaced by a link to a lookalike",
       [](const std::string& t) {
         ASSERT_EQ(vtest::RunProcess({"/bin/cp", "-a", t + "/P/D", t + "/L"}).code, 0);
         ASSERT_EQ(::rename((t + "/P/D").c_str(), (t + "/P/D-old").c_str()), 0);
         ASSERT_EQ(::symlink("../L", (t + "/P/D").c_str()), 0);
       },
       "/L"},
      {"replaced by a copy of itself",
       [](const std::string& t) {
         ASSERT_EQ(vtest::RunProcess({"/bin/cp", "-a", t + "/P/D", t + "/P/D-new"}).code, 0);
         ASSERT_EQ(::rename((t + "/P/D").c_str(), (t + "/P/D-old").c_str()), 0);
         ASSERT_EQ(::rename((t + "/P/D-new").c_str(), (t + "/P/D").c_str()), 0);
       },
       "/P/D"},
  };
  for (const auto& c : cases)
    for (bool commit : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (commit ? ", committed" : ", rolled back"));
      vtest::TempDir top;
      const std::string d = top.sub("P/D");
      ASSERT_EQ(::mkdir(top.sub("P").c_str(), 0755), 0);
      ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
      for (const char* n : {"a", "b", "keep"}) Touch(d + "/" + n, n);
      HANDLE tx = NewTransaction();
      ASSERT_TRUE(DeleteFileTransactedW(W(d + "/a").c_str(), tx));
      ASSERT_TRUE(MoveFileTransactedW(W(d + "/b").c_str(), W(d + "/c").c_str(), nullptr, nullptr, 0, tx));
      HANDLE h = CreateFileTransactedW(W(d + "/n").c_str(), GENERIC_READ, 0, nullptr, CREATE_NEW, 0, nullptr, tx,
                                       nullptr, nullptr);
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      CloseHandle(h);
      ASSERT_TRUE(CreateDirectoryTransactedW(nullptr, W(d + "/k").c_str(), nullptr, tx));
      c.outside(top.path());
      const DiskState before = Tree(top.path());
      if (commit) {
        EXPECT_FALSE(CommitTransaction(tx)) << "a commit in a folder that is not the one it saw";
      } else {
        EXPECT_TRUE(RollbackTransaction(tx));
      }
      CloseHandle(tx);
      if (*c.lookalike) Names(top.path() + c.lookalike);  // puts back whatever a commit there left
      EXPECT_EQ(Tree(top.path()), before) << "the folders are not as the outsider left them";
      if (*c.lookalike) {
        EXPECT_EQ(RunHelper({"try", "delete", top.path() + c.lookalike + "/a"}), "0\n") << "a is still held";
        EXPECT_EQ(RunHelper({"try", "create", top.path() + c.lookalike + "/c"}), "0\n") << "c is still held";
      }
    }
}

// What a user does to the demo folder P/D (below a test's top folder): where
// the folder is afterwards ("" gone) and the folder its old path leads to
// ("" none), which nothing of ours may touch.
struct FolderMove {
  const char* what;
  void (*outside)(const std::string& top);
  const char* now;
  const char* lookalike;
};
void Lookalike(const std::string& at) {
  ::mkdir(at.c_str(), 0755);
  for (const char* n : {"a", "b", "c", "n"}) Touch(at + "/" + n, "");
}
const FolderMove kFolderMoves[] = {
    {"renamed", [](const std::string& t) { ::rename((t + "/P/D").c_str(), (t + "/P/D2").c_str()); }, "/P/D2", ""},
    {"its parent renamed", [](const std::string& t) { ::rename((t + "/P").c_str(), (t + "/P2").c_str()); }, "/P2/D", ""},
    {"renamed, a lookalike in its place",
     [](const std::string& t) {
       ::rename((t + "/P/D").c_str(), (t + "/P/D2").c_str());
       Lookalike(t + "/P/D");
     },
     "/P/D2", "/P/D"},
    {"renamed, a link to a lookalike in its place",
     [](const std::string& t) {
       ::rename((t + "/P/D").c_str(), (t + "/P/D2").c_str());
       Lookalike(t + "/L");
       ::symlink("../L", (t + "/P/D").c_str());
     },
     "/P/D2", "/L"},
    {"removed with rm -rf", [](const std::string& t) { vtest::RunProcess({"/bin/rm", "-rf", t + "/P/D"}); }, "", ""},
};

// The commit of both tests below: in P/D it makes n, deletes a, moves b to c.
const std::vector<std::string> kFolderSteps = {"c n", "d a", "m b c"};
const DiskState kBeforeD = {{"a", "a"}, {"b", "b"}}, kWithNewD = {{"a", "a"}, {"b", "b"}, {"n", ""}},
                kAfterD = {{"c", "b"}, {"n", ""}};

// P/D made, holding kBeforeD; the helper committing kFolderSteps in it, armed
// at the nth call of kind (VARNEL_FAIL_ERRNO: "-1" stops there, none kills),
// with env (a store of the case's own: a commit whose folder is gone for good
// keeps its names, and a later folder may get that folder's inode number).
Child StartFolderCommit(const vtest::TempDir& top, const std::string& env, const std::string& kind, long nth, bool stop) {
  ::mkdir(top.sub("P").c_str(), 0755);
  ::mkdir(top.sub("P/D").c_str(), 0755);
  for (const auto& e : kBeforeD) Touch(top.sub("P/D/" + e.first), e.second);
  std::vector<std::string> args = {"commit-steps", top.sub("P/D")};
  args.insert(args.end(), kFolderSteps.begin(), kFolderSteps.end());
  std::vector<std::string> vars = {env, "VARNEL_KILL_KIND=" + kind, "VARNEL_KILL_AT=" + std::to_string(nth)};
  if (stop) vars.push_back("VARNEL_FAIL_ERRNO=-1");
  return Spawn(args, vars);
}

// The lookalike (as it was, look) left as it is, and where the folder was
// removed nothing of it made again; false when there is no folder to look at.
bool LookalikeKeptAndNothingMadeAgain(const vtest::TempDir& top, const FolderMove& c, const DiskState& look) {
  if (*c.lookalike) {
    EXPECT_EQ(Tree(top.path() + c.lookalike), look) << "the lookalike was acted in";
  }
  if (!*c.now) {
    EXPECT_EQ(Tree(top.path()), (DiskState{{"/P", "<dir>"}})) << "something was made again";
  }
  return *c.now;
}

// A commit killed at one of its calls; before anyone recovers it the user
// moves or removes the folder. The next process recovers what it can and a
// listing of the moved folder puts back what the folder alone tells, or
// completes there a commit that was decided. The lookalike is never touched;
// the moved folder shows the state before the commit (its new file may stay,
// as with a lost store) or after it, never a mix, with nothing left under a
// temporary name, and none of its names is held any more.
TEST(UserFolder, TheFolderMovedBeforeACutOffCommitIsRecovered) {
  std::vector<std::pair<const char*, long>> points;
  for (long n = 1; n <= 6; ++n) points.push_back({"sync", n});
  for (long n = 1; n <= 4; ++n) points.push_back({"rename", n});
  for (const auto& c : kFolderMoves)
    for (const auto& [kind, nth] : points) {
      SCOPED_TRACE(std::string(c.what) + ", killed at " + kind + " " + std::to_string(nth));
      vtest::TempDir top, state;
      const std::string env = "XDG_STATE_HOME=" + state.path();
      Child commit = StartFolderCommit(top, env, kind, nth, false);
      commit.ReadAll();
      if (!WIFSIGNALED(commit.Wait())) continue;  // past the commit's end
      c.outside(top.path());
      const DiskState look = *c.lookalike ? Tree(top.path() + c.lookalike) : DiskState();
      RunHelper({"list", top.sub("P/D")}, {env});
      if (*c.now) RunHelper({"list", top.path() + c.now}, {env});
      if (!LookalikeKeptAndNothingMadeAgain(top, c, look)) continue;
      DiskState visible, hidden;
      for (const auto& e : Disk(top.path() + c.now)) (e.first.rfind(".varnel-txn-", 0) == 0 ? hidden : visible).insert(e);
      EXPECT_TRUE(visible == kBeforeD || visible == kWithNewD || visible == kAfterD) << ::testing::PrintToString(visible);
      EXPECT_TRUE(hidden.empty()) << "left hidden: " << ::testing::PrintToString(hidden);
      const std::string now = top.path() + c.now;
      for (const char* n : {"a", "b", "c", "n"}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(RunHelper({"try", visible.count(n) ? "delete" : "create", now + "/" + n}, {env}), "0\n");
      }
    }
}

// The same while the commit runs: the committing process stops at one of its
// calls, the user moves or removes the folder, and the commit goes on. Its
// answer must be the truth: the folder, wherever it is now, holds the whole
// commit when it says done and none of it when it says failed (its new file
// may stay, as in a lost store's put-back); the lookalike is never touched;
// what rm -rf took is gone and nothing is made again.
TEST(UserFolder, TheFolderMovedOrRemovedWhileACommitRuns) {
  std::vector<std::pair<const char*, long>> points = {{"stat", 1}};
  for (long n = 1; n <= 5; ++n) points.push_back({"sync", n});
  for (long n = 1; n <= 3; ++n) points.push_back({"rename", n});
  int stops = 0;
  for (const auto& c : kFolderMoves)
    for (const auto& [kind, nth] : points) {
      SCOPED_TRACE(std::string(c.what) + " at " + kind + " " + std::to_string(nth));
      vtest::TempDir top, state;
      const std::string env = "XDG_STATE_HOME=" + state.path();
      Child commit = StartFolderCommit(top, env, kind, nth, true);
      bool stopped = false;
      for (int i = 0; i < 3000 && !stopped; ++i) {
        int status = 0;
        pid_t r = waitpid(commit.pid, &status, WUNTRACED | WNOHANG);
        if (r == commit.pid && !WIFSTOPPED(status)) break;
        stopped = r == commit.pid;
        if (!stopped) usleep(10000);
      }
      if (stopped) {
        ++stops;
        c.outside(top.path());
      }
      const DiskState look = *c.lookalike ? Tree(top.path() + c.lookalike) : DiskState();
      ::kill(commit.pid, SIGCONT);
      std::string answer = commit.ReadAll();
      commit.Wait();
      if (!stopped) {
        EXPECT_EQ(answer.rfind("committed ", 0), 0u) << answer;  // it makes fewer such calls
        continue;
      }
      if (*c.now) RunHelper({"list", top.path() + c.now}, {env});
      if (!LookalikeKeptAndNothingMadeAgain(top, c, look)) continue;
      DiskState disk = Disk(top.path() + c.now);
      if (answer == "committed 1\n") {
        EXPECT_EQ(disk, kAfterD);
      } else {
        EXPECT_EQ(answer, "committed 0\n");
        EXPECT_TRUE(disk == kBeforeD || disk == kWithNewD) << ::testing::PrintToString(disk);
      }
    }
  EXPECT_GT(stops, 0);
}

// Names a user really has. Each case's file X is deleted, X's variants are
// moved and made, by one transaction, beside the case's other files, which
// must stay as they are.
struct UserName {
  const char* what;
  std::string name;
  std::vector<std::string> besides;  // other files in the folder
  int depth = 0;                     // folders of 200 bytes the folder is below
};

// X with its last byte replaced: the same length, the same start.
std::string Variant(const std::string& x, char c) { return x.substr(0, x.size() - 1) + c; }

std::string Escape(const std::string& name) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : name)
    if (c <= ' ' || c == '%' || c >= 0x7f) out += std::string{'%', d[c >> 4], d[c & 15]};
    else out.push_back(static_cast<char>(c));
  return out;
}

std::vector<UserName> UserNames() {
  const std::string ours = ".varnel-txn-0123456789abcdef0123456789abcdef-";
  return {
      {"spaces", "my notes  .txt ", {"my", "notes"}},
      {"a leading dash", "-rf", {"-", "--"}},
      {"a newline", "two\nlines", {"two", "lines"}},
      {"bytes that are not UTF-8", "caf\xe9-\xff\xfe", {"caf\xc3\xa9-\xef\xbf\xbd"}},
      {"255 bytes", std::string(254, 'n') + "x", {std::string(255, 'n')}},
      {"differing only in case", "notes", {"Notes", "NOTES", "notez"}},
      {"like our temporary names", ours + "h", {ours + "x", ".varnel-txn-notes", ".varnel-txn-"}},
      {"a path near PATH_MAX", "deep", {"deeq"}, 19},
  };
}

// The folder for case c below root (made), its path.
std::string MakeFolderFor(const std::string& root, const UserName& c) {
  std::string d = root;
  for (int i = 0; i < c.depth; ++i) {
    d += "/" + std::string(200, static_cast<char>('a' + i));
    ::mkdir(d.c_str(), 0755);
  }
  Touch(d + "/" + c.name, "x");
  Touch(d + "/" + Variant(c.name, 'M'), "m");
  for (const auto& b : c.besides) Touch(d + "/" + b, "besides " + b);
  return d;
}

DiskState Before(const UserName& c) {
  DiskState s = {{c.name, "x"}, {Variant(c.name, 'M'), "m"}};
  for (const auto& b : c.besides) s[b] = "besides " + b;
  return s;
}

DiskState After(const UserName& c) {
  DiskState s = {{Variant(c.name, 'T'), "m"}, {Variant(c.name, 'C'), ""}};
  for (const auto& b : c.besides) s[b] = "besides " + b;
  return s;
}

// A user's own entries under names of the very shape of ours (a journal, an
// entry set aside, a new folder): a listing may not show them, but it must
// leave them as they are, an empty file or folder too.
TEST(UserFolder, AUsersEntriesNamedLikeOursAreLeftAlone) {
  const std::string ours = ".varnel-txn-00112233445566778899aabbccddeeff-";
  struct Entry {
    std::string name;
    const char* content;  // nullptr: an empty folder
  } entries[] = {
      {ours + "j", ""}, {ours + "j.1", ""}, {ours + "j.2", "my notes"}, {ours + "h", ""},
      {ours + "h.3", "my notes"}, {ours + "n", nullptr}, {ours + "h.1", nullptr},
  };
  for (bool transacted : {false, true}) {
    SCOPED_TRACE(transacted ? "a transacted listing" : "a plain listing");
    vtest::TempDir dir;
    Touch(dir.sub("mine"), "mine");
    for (const auto& e : entries) {
      if (e.content) Touch(dir.sub(e.name), e.content);
      else ASSERT_EQ(::mkdir(dir.sub(e.name).c_str(), 0755), 0);
      ASSERT_EQ(::chmod(dir.sub(e.name).c_str(), e.content ? 0644 : 0755), 0);  // as touch and mkdir make them
    }
    const DiskState before = Disk(dir.path());
    HANDLE tx = transacted ? NewTransaction() : nullptr;
    EXPECT_EQ(Names(dir.path(), tx), std::vector<std::string>{"mine"});
    EXPECT_EQ(RunHelper({transacted ? "txlist" : "list", dir.path()}), "mine\n");
    if (tx) CloseHandle(tx);
    EXPECT_EQ(Disk(dir.path()), before);
  }
}

TEST(UserFolder, NamesAUserHasGoThroughACommitAndItsRecovery) {
  for (const auto& c : UserNames()) {
    SCOPED_TRACE(c.what);
    vtest::TempDir top;
    const std::string d = MakeFolderFor(top.path(), c);
    ASSERT_LT(d.size() + c.name.size() + 1, static_cast<size_t>(PATH_MAX));
    HANDLE tx = NewTransaction();
    EXPECT_TRUE(DeleteFileTransactedW(W(d + "/" + c.name).c_str(), tx)) << GetLastError();
    EXPECT_TRUE(MoveFileTransactedW(W(d + "/" + Variant(c.name, 'M')).c_str(), W(d + "/" + Variant(c.name, 'T')).c_str(),
                                    nullptr, nullptr, 0, tx))
        << GetLastError();
    HANDLE h = CreateFileTransactedW(W(d + "/" + Variant(c.name, 'C')).c_str(), GENERIC_READ, 0, nullptr, CREATE_NEW, 0,
                                     nullptr, tx, nullptr, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    std::vector<std::string> seen = Names(d, tx), want;
    for (const auto& e : After(c)) want.push_back(e.first);
    EXPECT_EQ(seen, want) << "the transaction's own view";
    EXPECT_TRUE(CommitTransaction(tx)) << GetLastError();
    CloseHandle(tx);
    EXPECT_EQ(Disk(d), After(c));
  }
}

// The same transaction committed by a helper killed at each of its renames,
// the store kept or lost: the next listing leaves the commit whole or none of
// it, every file under its own name.
TEST(UserFolder, NamesAUserHasArePutBackAfterACutOffCommit) {
  int cut = 0;
  for (const auto& c : UserNames())
    for (bool lost : {false, true})
      for (long at = 1; at <= 3; ++at) {
        SCOPED_TRACE(std::string(c.what) + ", killed at rename " + std::to_string(at) + (lost ? ", store lost" : ""));
        vtest::TempDir top, state;
        const std::string env = "XDG_STATE_HOME=" + state.path();
        const std::string d = MakeFolderFor(top.path(), c);
        Child commit = Spawn({"commit-steps", d, "d " + Escape(c.name),
                              "m " + Escape(Variant(c.name, 'M')) + " " + Escape(Variant(c.name, 'T')),
                              "c " + Escape(Variant(c.name, 'C'))},
                             {env, "VARNEL_KILL_KIND=rename", "VARNEL_KILL_AT=" + std::to_string(at)});
        std::string out = commit.ReadAll();
        if (!WIFSIGNALED(commit.Wait())) {
          EXPECT_EQ(out, "committed 1\n");
          EXPECT_EQ(Disk(d), After(c));
          continue;
        }
        ++cut;
        if (lost) vtest::RemoveTree(state.path() + "/varnel");
        RunHelper({"list", d}, {env});
        DiskState disk = Disk(d);
        if (lost || disk != After(c)) {
          EXPECT_EQ(disk, Before(c));
        }
        std::vector<std::string> names;
        for (const auto& e : disk)
          if (e.first != c.name || c.name.rfind(".varnel-txn-", 0) != 0) names.push_back(e.first);
        EXPECT_EQ(Names(d), names) << "a listing shows what is on disk, nothing more";
      }
  EXPECT_GT(cut, 0);
}

}  // namespace

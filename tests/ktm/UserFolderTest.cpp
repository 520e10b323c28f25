// What a real user does around a transaction: copies the folder with their
// own tools while a commit is under way, and keeps names of every shape.
// Nothing of theirs may be lost or left hidden, and a listing of a copy must
// not reach into the folders the commit really changed.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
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
// with cp -a. The next process recovers the real D; then a listing of the
// copy must leave the real folders as that recovery left them, and show the
// copy's files under their own names, none left under a temporary one.
TEST(UserFolder, AFolderCopiedMidCommitDoesNotUndoTheCommitWhenListed) {
  struct Copy {
    const char* what;
    const char* from;  // below the parent
    const char* to;
    const char* listed;  // the copy's D
  } copies[] = {
      {"D copied beside itself", "D", "D-copy", "D-copy"},
      {"the parent copied", ".", "../P-copy", "../P-copy/D"},
  };
  int copied = 0;
  for (const auto& c : copies)
    for (long n = 1; n <= 10; ++n) {
      SCOPED_TRACE(std::string(c.what) + ", killed at sync " + std::to_string(n));
      vtest::TempDir top;
      const std::string p = top.sub("P");
      ASSERT_EQ(::mkdir(p.c_str(), 0755), 0);
      ASSERT_EQ(::mkdir((p + "/D").c_str(), 0755), 0);
      ASSERT_EQ(::mkdir((p + "/O").c_str(), 0755), 0);
      Touch(p + "/D/m0", "m0");
      Touch(p + "/D/d0", "d0");
      Child commit = Spawn({"commit-steps", p, "m D/m0 O/m0", "d D/d0"},
                           {"VARNEL_KILL_KIND=sync", "VARNEL_KILL_AT=" + std::to_string(n)});
      commit.ReadAll();
      if (!WIFSIGNALED(commit.Wait())) break;  // past the commit's last sync
      if (!HasTempName(Disk(p + "/D"))) continue;
      ++copied;
      vtest::Result r = vtest::RunProcess({"/bin/cp", "-a", p + "/" + c.from, p + "/" + c.to});
      ASSERT_EQ(r.code, 0) << r.err;
      RunHelper({"list", p + "/D"});  // recovers the cut-off commit in the real folder
      const DiskState d = Disk(p + "/D"), o = Disk(p + "/O");
      ASSERT_FALSE(HasTempName(d));
      const std::string copy = p + "/" + c.listed;
      std::string listed = RunHelper({"list", copy});
      EXPECT_EQ(Disk(p + "/D"), d) << "the listing of the copy changed the real folder";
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

}  // namespace

// What a real user does around a transaction: copies the folder with their
// own tools while a commit is under way, and keeps names of every shape.
// Nothing of theirs may be lost or left hidden, and a listing of a copy must
// not reach into the folders the commit really changed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

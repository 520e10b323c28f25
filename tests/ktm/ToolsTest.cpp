// The real tools a user saves with, run on a file a live transaction deletes,
// moves, replaces or makes: before the commit, at its steps, and after it.
// Most save by writing a new file and renaming it over the old one (sed -i,
// perl -pi, install, cp --remove-destination, mv, ln -f and ln -sf, vim with
// backupcopy=no); a redirection writes in place. Whatever the commit answers,
// what the tool saved is under a visible name afterwards, and the rest of the
// transaction (a moved to b) is whole or absent.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <files/Sys.h>

#include "ChildProcess.h"
#include "KtmTestUtil.h"
#include "TempDir.h"

namespace {

using namespace ktest;
using DiskState = std::map<std::string, std::string>;

const char kTheirs[] = "theirs\n";

struct Tool {
  const char* what;
  bool needsFile;  // edits an existing file (nothing to do where there is none)
  std::vector<std::string> (*args)(const std::string& target, const std::string& source);
};
const Tool kTools[] = {
    {"sed -i", true, [](const std::string& t, const std::string&) -> std::vector<std::string> {
       return {"/usr/bin/sed", "-i", "s/.*/theirs/", t};
     }},
    {"perl -pi", true, [](const std::string& t, const std::string&) -> std::vector<std::string> {
       return {"/usr/bin/perl", "-pi", "-e", "s/.*/theirs/", t};
     }},
    {"vim, backupcopy=no", true, [](const std::string& t, const std::string&) -> std::vector<std::string> {
       return {"/usr/bin/vim", "-u", "NONE", "-i", "NONE", "-N", "-es", "-c", "set backupcopy=no writebackup nobackup",
               "-c", "%s/.*/theirs/", "-c", "wq", t};
     }},
    {"install", false, [](const std::string& t, const std::string& s) -> std::vector<std::string> {
       return {"/usr/bin/install", "-m", "644", s, t};
     }},
    {"cp --remove-destination", false, [](const std::string& t, const std::string& s) -> std::vector<std::string> {
       return {"/bin/cp", "--remove-destination", s, t};
     }},
    {"mv of the saved copy", false, [](const std::string& t, const std::string& s) -> std::vector<std::string> {
       return {"/bin/mv", "-f", s, t};
     }},
    {"ln -f", false, [](const std::string& t, const std::string& s) -> std::vector<std::string> {
       return {"/bin/ln", "-f", s, t};
     }},
    {"ln -sf, a link to the saved copy", false, [](const std::string& t, const std::string& s) -> std::vector<std::string> {
       return {"/bin/ln", "-sfn", s, t};
     }},
    {"a redirection", false, [](const std::string& t, const std::string&) -> std::vector<std::string> {
       return {"/bin/sh", "-c", "printf 'theirs\\n' > \"$0\"", t};
     }},
};

// What the transaction does to c (or, for "made", to the new name n).
struct Use {
  const char* what;
  const char* target;
  bool (*apply)(const std::string& dir, HANDLE tx);
};
bool MakeNew(const std::string& path, HANDLE tx) {
  HANDLE h = CreateFileTransactedW(W(path).c_str(), GENERIC_READ, 0, nullptr, CREATE_NEW, 0, nullptr, tx, nullptr, nullptr);
  return h != INVALID_HANDLE_VALUE && CloseHandle(h);
}
const Use kUses[] = {
    {"deleted", "c", [](const std::string& d, HANDLE tx) { return DeleteFileTransactedW(W(d + "/c").c_str(), tx) != 0; }},
    {"moved", "c",
     [](const std::string& d, HANDLE tx) {
       return MoveFileTransactedW(W(d + "/c").c_str(), W(d + "/c2").c_str(), nullptr, nullptr, 0, tx) != 0;
     }},
    {"replaced", "c",
     [](const std::string& d, HANDLE tx) { return DeleteFileTransactedW(W(d + "/c").c_str(), tx) && MakeNew(d + "/c", tx); }},
    {"made", "n", [](const std::string& d, HANDLE tx) { return MakeNew(d + "/n", tx); }},
};

// When the tool runs: before the commit, just before a call of it, or after it.
struct When {
  const char* what;
  vsys::Call kind;
  long nth;  // 0: before the commit; -1: after it
};
const When kWhens[] = {
    {"before the commit", vsys::Call::Any, 0},   {"at the plan's sync", vsys::Call::Sync, 1},
    {"at the first rename", vsys::Call::Rename, 1}, {"at the second rename", vsys::Call::Rename, 2},
    {"at the folder's sync", vsys::Call::Sync, 2},  {"at the third sync", vsys::Call::Sync, 3},
    {"after the commit", vsys::Call::Any, -1},
};

std::vector<std::string> g_args;
std::string g_target;
bool g_ran = false, g_saved = false;
// Runs the tool once; g_saved: it left its text at the target (an edit of
// an empty file, or of none, saves nothing to look for).
void RunTool() {
  if (g_ran) return;
  g_ran = true;
  g_saved = vtest::RunProcess(g_args).code == 0 && Slurp(g_target) == kTheirs;
}

TEST(Tools, WhatAToolSavesBesideATransactionIsKept) {
  int refused = 0, done = 0;
  for (bool linkRenames : {false, true})
  for (const auto& tool : kTools)
    for (const auto& use : kUses)
      for (const auto& when : kWhens) {
        if (tool.needsFile && *use.target == 'n' && when.nth >= 0) continue;  // nothing there to edit yet
        SCOPED_TRACE(std::string(tool.what) + " on a file " + use.what + ", " + when.what +
                     (linkRenames ? ", renames by link and unlink" : ""));
        vsys::SimulateNoRenameFlags(linkRenames);
        vtest::TempDir dir, side;
        const std::string d = dir.path(), target = d + "/" + use.target, source = side.sub("saved");
        Touch(d + "/a", "a\n");
        Touch(d + "/c", "committed c\n");
        Touch(source, kTheirs);
        HANDLE tx = NewTransaction();
        ASSERT_TRUE(use.apply(d, tx));
        ASSERT_TRUE(MoveFileTransactedW(W(d + "/a").c_str(), W(d + "/b").c_str(), nullptr, nullptr, 0, tx));
        g_args = tool.args(target, source);
        ASSERT_EQ(::access(g_args[0].c_str(), X_OK), 0) << g_args[0] << " is missing (scripts/setup installs it)";
        g_target = target;
        g_ran = g_saved = false;
        if (when.nth == 0) RunTool();
        if (when.nth > 0) vsys::ArmAction(when.kind, when.nth, RunTool);
        BOOL ok = CommitTransaction(tx);
        DWORD err = GetLastError();
        vsys::ArmAction(when.kind, 0, nullptr);
        CloseHandle(tx);
        vsys::SimulateNoRenameFlags(false);
        if (when.nth < 0) RunTool();
        Names(d);  // puts back whatever the commit left set aside
        DiskState disk = Disk(d);
        if (ok) {
          ++done;
          EXPECT_EQ(disk.count("a"), 0u);
          EXPECT_EQ(disk["b"], "a\n") << "the commit is not whole";
        } else {
          ++refused;
          EXPECT_EQ(err, static_cast<DWORD>(ERROR_TRANSACTIONAL_CONFLICT));
          EXPECT_EQ(disk.count("b"), 0u);
          EXPECT_EQ(disk["a"], "a\n") << "the refused commit left part of itself";
        }
        if (!g_saved) continue;  // the tool found nothing to edit (the file was set aside, or empty)
        // A save that took the name of a file moved just before the commit's
        // move goes with it (by a link, it keeps its own name too).
        // Under a temporary name only the old c, where the save took its name
        // (reported, never put over the save), and the journal that lists it.
        int visible = 0;
        for (const auto& e : disk) {
          bool temp = e.first.rfind(".varnel-txn-", 0) == 0;
          visible += e.second == kTheirs && !temp;
          if (temp && e.first.back() != 'j') {
            EXPECT_TRUE(e.second == "committed c\n" && disk["c"] == kTheirs) << "hidden: " << e.first;
          }
        }
        EXPECT_GE(visible, 1) << "what the tool saved is not under a visible name: " << ::testing::PrintToString(disk);
      }
  EXPECT_GT(refused, 0);
  EXPECT_GT(done, 0);
}

// Tools that change the file in place without writing it (its owner, mode,
// times or links), run as a shell would on a file the transaction deletes,
// moves or replaces. The commit refuses (the entry is not as the transaction
// saw it) with the folder as the tool left it, or goes through whole; either
// way every name the tool made keeps the file's contents.
TEST(Tools, WhatAToolChangesInPlaceIsNeverUndoneNorLost) {
  struct InPlace {
    const char* what;
    std::vector<std::string> args;  // "@" stands for the file
  } const tools[] = {
      {"touch", {"/usr/bin/touch", "@"}},
      {"touch -d", {"/usr/bin/touch", "-d", "2001-01-01", "@"}},
      {"chmod", {"/bin/chmod", "600", "@"}},
      {"chown", {"/bin/chown", "65534:65534", "@"}},
      {"truncate", {"/usr/bin/truncate", "-s", "0", "@"}},
      {"ln, a second name", {"/bin/ln", "@", "@-link"}},
  };
  for (const auto& tool : tools)
    for (const auto& use : kUses) {
      if (*use.target != 'c') continue;
      SCOPED_TRACE(std::string(tool.what) + " on a file " + use.what);
      if (tool.args[0] == "/bin/chown" && geteuid() != 0) continue;  // only root gives a file away
      vtest::TempDir dir;
      const std::string d = dir.path();
      Touch(d + "/a", "a\n");
      Touch(d + "/c", "committed c\n");
      HANDLE tx = NewTransaction();
      ASSERT_TRUE(use.apply(d, tx));
      ASSERT_TRUE(MoveFileTransactedW(W(d + "/a").c_str(), W(d + "/b").c_str(), nullptr, nullptr, 0, tx));
      std::vector<std::string> args;
      for (const auto& a : tool.args) args.push_back(a[0] == '@' ? d + "/c" + a.substr(1) : a);
      ASSERT_EQ(vtest::RunProcess(args).code, 0);
      const DiskState left = Disk(d);
      struct stat was;
      ASSERT_EQ(::lstat((d + "/c").c_str(), &was), 0);
      BOOL ok = CommitTransaction(tx);
      DWORD err = GetLastError();
      CloseHandle(tx);
      Names(d);
      DiskState disk = Disk(d);
      if (!ok) {
        EXPECT_EQ(err, static_cast<DWORD>(ERROR_TRANSACTIONAL_CONFLICT));
        EXPECT_EQ(disk, left) << "the folder is not as the tool left it";
        struct stat now;
        ASSERT_EQ(::lstat((d + "/c").c_str(), &now), 0);
        EXPECT_EQ(now.st_uid, was.st_uid);
        EXPECT_EQ(now.st_mode, was.st_mode);
        EXPECT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec);
      } else {
        EXPECT_EQ(disk["b"], "a\n") << "the commit is not whole";
        for (const auto& e : left)
          if (e.first != "a" && e.first != "c") {
            EXPECT_EQ(disk[e.first], e.second) << "the tool's " << e.first;
          }
      }
    }
}

}  // namespace

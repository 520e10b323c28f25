// A change made outside the platform between a transaction's change and its
// commit makes the commit fail with ERROR_TRANSACTIONAL_CONFLICT; nothing of
// the transaction is applied and the transaction ends rolled back. A write
// that comes once the commit is decided is kept, never dropped with the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include <files/Sys.h>

#include "ChildProcess.h"
#include "KtmTestUtil.h"
#include "TempDir.h"

using namespace ktest;

namespace {

struct Case {
  const char* what;
  std::function<void(const vtest::TempDir&)> outside;  // raw POSIX, not through the platform
};

TEST(OutsideChange, CommitFailsCleanly) {
  const Case cases[] = {
      {"target name taken", [](const vtest::TempDir& t) { Touch(t.sub("b"), "outsider"); }},
      {"new name taken", [](const vtest::TempDir& t) { Touch(t.sub("n"), "outsider"); }},
      {"moved source removed", [](const vtest::TempDir& t) { unlink(t.sub("a").c_str()); }},
      {"deleted file moved away", [](const vtest::TempDir& t) { rename(t.sub("c").c_str(), t.sub("c-elsewhere").c_str()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vtest::TempDir tmp;
    Touch(tmp.sub("a"), "a");
    Touch(tmp.sub("c"), "c");
    HANDLE tx = NewTransaction();
    HANDLE h = CreateFileTransactedW(W(tmp.sub("n")).c_str(), GENERIC_READ, 0, nullptr, OPEN_ALWAYS, 0, nullptr, tx,
                                     nullptr, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    ASSERT_TRUE(MoveFileTransactedW(W(tmp.sub("a")).c_str(), W(tmp.sub("b")).c_str(), nullptr, nullptr, 0, tx));
    ASSERT_TRUE(DeleteFileTransactedW(W(tmp.sub("c")).c_str(), tx));
    c.outside(tmp);
    auto disk = Disk(tmp.path());
    EXPECT_FALSE(CommitTransaction(tx));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TRANSACTIONAL_CONFLICT));
    EXPECT_EQ(Disk(tmp.path()), disk) << "the folder is as the outsider left it";
    EXPECT_FALSE(CommitTransaction(tx));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TRANSACTION_ALREADY_ABORTED));
    EXPECT_FALSE(DeleteFileTransactedW(W(tmp.sub("a")).c_str(), tx));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TRANSACTION_NOT_ACTIVE));
    EXPECT_EQ(RunHelper({"try", "create", tmp.sub("b2")}), "0\n") << "no reservation is left";
    CloseHandle(tx);
  }
}

// Replaces the file at path from outside with a new one that the file system
// puts on the very inode the old one had; false when it would not reuse it.
bool ReplaceOnSameInode(const std::string& path, const std::string& content) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  ino_t old = st.st_ino;
  ::unlink(path.c_str());
  std::vector<std::string> probes;
  bool reused = false;
  for (int i = 0; i < 200 && !reused; ++i) {
    std::string p = path + ".probe" + std::to_string(i);
    Touch(p, content);
    reused = ::stat(p.c_str(), &st) == 0 && st.st_ino == old;
    if (reused) reused = ::rename(p.c_str(), path.c_str()) == 0;
    else probes.push_back(p);
  }
  for (const auto& p : probes) ::unlink(p.c_str());
  return reused;
}

// The file system hands a freed inode straight to the next new file, so an
// outsider's delete-and-create leaves the same inode number under the name:
// the commit must still see that the entry it deletes or moves is not the one
// the transaction saw.
TEST(OutsideChange, ANewFileOnTheOldInodeIsStillAnOutsideChange) {
  for (bool move : {false, true}) {
    SCOPED_TRACE(move ? "moved" : "deleted");
    vtest::TempDir tmp;
    Touch(tmp.sub("c"), "old");
    HANDLE tx = NewTransaction();
    ASSERT_TRUE(move ? MoveFileTransactedW(W(tmp.sub("c")).c_str(), W(tmp.sub("c2")).c_str(), nullptr, nullptr, 0, tx)
                     : DeleteFileTransactedW(W(tmp.sub("c")).c_str(), tx));
    if (!ReplaceOnSameInode(tmp.sub("c"), "outsider")) {
      CloseHandle(tx);
      GTEST_SKIP() << "this file system did not reuse the inode";
    }
    EXPECT_FALSE(CommitTransaction(tx));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TRANSACTIONAL_CONFLICT));
    EXPECT_EQ(Disk(tmp.path()), (std::map<std::string, std::string>{{"c", "outsider"}}));
    CloseHandle(tx);
  }
}

// While it lives, the seam answers as a file system that keeps no birth times.
struct NoBirthTimes {
  NoBirthTimes() { vsys::SimulateNoBirthTime(true); }
  ~NoBirthTimes() { vsys::SimulateNoBirthTime(false); }
};

void Append(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

// Sets path's access and modification times to those in st.
void SetTimes(const std::string& path, const struct stat& st) {
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// What an editor or a shell does to a file without replacing it: the inode and
// its birth time stay, the size or the times change.
struct InPlace {
  const char* what;
  std::function<void(const std::string& path)> change;
};
const InPlace kInPlace[] = {
    {"appended to", [](const std::string& p) { Append(p, "notes\n"); }},
    {"truncated", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 0), 0); }},
    {"chmodded", [](const std::string& p) { ASSERT_EQ(::chmod(p.c_str(), 0600), 0); }},
    {"its modification time set",
     [](const std::string& p) {
       struct timespec times[2] = {{0, UTIME_OMIT}, {978307200, 0}};
       ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
     }},
    {"overwritten at its size, its times put back",
     [](const std::string& p) {
       struct stat st;
       ASSERT_EQ(::lstat(p.c_str(), &st), 0);
       int fd = ::open(p.c_str(), O_WRONLY);
       ASSERT_GE(fd, 0);
       ASSERT_EQ(::pwrite(fd, "COMMITTED C\n", 12, 0), 12);
       ::close(fd);
       SetTimes(p, st);
     }},
};

// What the transaction does with c: each ends with c's entry dropped or moved at commit.
struct Use {
  const char* what;
  std::function<bool(const vtest::TempDir&, HANDLE)> apply;
};
const Use kUses[] = {
    {"deleted", [](const vtest::TempDir& t, HANDLE tx) { return DeleteFileTransactedW(W(t.sub("c")).c_str(), tx) != 0; }},
    {"moved away",
     [](const vtest::TempDir& t, HANDLE tx) {
       return MoveFileTransactedW(W(t.sub("c")).c_str(), W(t.sub("c2")).c_str(), nullptr, nullptr, 0, tx) != 0;
     }},
    {"replaced by a new file",
     [](const vtest::TempDir& t, HANDLE tx) {
       if (!DeleteFileTransactedW(W(t.sub("c")).c_str(), tx)) return false;
       HANDLE h = CreateFileTransactedW(W(t.sub("c")).c_str(), GENERIC_READ, 0, nullptr, CREATE_NEW, 0, nullptr, tx,
                                        nullptr, nullptr);
       return h != INVALID_HANDLE_VALUE && CloseHandle(h);
     }},
    {"replaced by a move",
     [](const vtest::TempDir& t, HANDLE tx) {
       return DeleteFileTransactedW(W(t.sub("c")).c_str(), tx) &&
              MoveFileTransactedW(W(t.sub("a")).c_str(), W(t.sub("c")).c_str(), nullptr, nullptr, 0, tx);
     }},
};

// An entry written, truncated, chmodded or touched in place since the
// transaction saw it is not the one it saw: the commit refuses with nothing
// done, and a rollback too leaves the outsider's change as it is. With birth
// times and without (the generation and the change time then tell).
TEST(OutsideChange, AnEntryChangedInPlaceIsNotTheOneTheTransactionSaw) {
  for (bool birth : {true, false})
    for (const auto& use : kUses)
      for (const auto& change : kInPlace)
        for (bool commit : {true, false}) {
          SCOPED_TRACE(std::string(use.what) + ", then " + change.what + (birth ? "" : ", no birth times") +
                       (commit ? ", committed" : ", rolled back"));
          std::unique_ptr<NoBirthTimes> none(birth ? nullptr : new NoBirthTimes);
          vtest::TempDir tmp;
          Touch(tmp.sub("c"), "committed c\n");
          Touch(tmp.sub("a"), "a\n");
          HANDLE tx = NewTransaction();
          ASSERT_TRUE(use.apply(tmp, tx));
          change.change(tmp.sub("c"));
          auto disk = Disk(tmp.path());
          struct stat before, after;
          ASSERT_EQ(::lstat(tmp.sub("c").c_str(), &before), 0);
          if (commit) {
            EXPECT_FALSE(CommitTransaction(tx));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TRANSACTIONAL_CONFLICT));
          } else {
            EXPECT_TRUE(RollbackTransaction(tx));
          }
          EXPECT_EQ(Disk(tmp.path()), disk) << "the folder is as the outsider left it";
          CloseHandle(tx);
          if (::lstat(tmp.sub("c").c_str(), &after) != 0) {
            ADD_FAILURE() << "c is gone";
            continue;
          }
          EXPECT_EQ(after.st_ino, before.st_ino);
          EXPECT_EQ(after.st_mode, before.st_mode);
          EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
          EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        }
}

// What leaves the entry as the transaction saw it is no change: its own read
// of the file, and for a folder what happens inside it (a move carries it
// along, a removal needs it empty only). These commits go through.
TEST(OutsideChange, WhatLeavesTheEntryAsItWasIsNoConflict) {
  struct Case {
    const char* what;
    std::function<bool(const vtest::TempDir&, HANDLE)> apply;
    std::function<void(const vtest::TempDir&)> outside;
    std::map<std::string, std::string> after;
  };
  const Case cases[] = {
      {"a file read through the transaction, then deleted",
       [](const vtest::TempDir& t, HANDLE tx) {
         HANDLE h = CreateFileTransactedW(W(t.sub("c")).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr,
                                          tx, nullptr, nullptr);
         char buf[64];
         DWORD got = 0;
         bool read = h != INVALID_HANDLE_VALUE && ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0;
         if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
         return read && DeleteFileTransactedW(W(t.sub("c")).c_str(), tx);
       },
       [](const vtest::TempDir&) {}, {{"a", "a\n"}, {"s", "<dir>"}}},
      {"a folder moved away while an outsider added and removed a file in it",
       [](const vtest::TempDir& t, HANDLE tx) {
         return MoveFileTransactedW(W(t.sub("s")).c_str(), W(t.sub("s2")).c_str(), nullptr, nullptr, 0, tx) != 0;
       },
       [](const vtest::TempDir& t) {
         Touch(t.sub("s/x"), "x");
         ::unlink(t.sub("s/x").c_str());
       },
       {{"a", "a\n"}, {"c", "committed c\n"}, {"s2", "<dir>"}}},
      {"a folder removed that an outsider used and left empty",
       [](const vtest::TempDir& t, HANDLE tx) { return RemoveDirectoryTransactedW(W(t.sub("s")).c_str(), tx) != 0; },
       [](const vtest::TempDir& t) {
         Touch(t.sub("s/x"), "x");
         ::unlink(t.sub("s/x").c_str());
       },
       {{"a", "a\n"}, {"c", "committed c\n"}}},
      {"both names of a file with two links deleted",
       [](const vtest::TempDir& t, HANDLE tx) {
         return ::link(t.sub("c").c_str(), t.sub("c-link").c_str()) == 0 &&
                DeleteFileTransactedW(W(t.sub("c")).c_str(), tx) && DeleteFileTransactedW(W(t.sub("c-link")).c_str(), tx);
       },
       [](const vtest::TempDir&) {}, {{"a", "a\n"}, {"s", "<dir>"}}},
      {"both names of a file with two links moved",
       [](const vtest::TempDir& t, HANDLE tx) {
         return ::link(t.sub("c").c_str(), t.sub("c-link").c_str()) == 0 &&
                MoveFileTransactedW(W(t.sub("c")).c_str(), W(t.sub("c2")).c_str(), nullptr, nullptr, 0, tx) &&
                MoveFileTransactedW(W(t.sub("c-link")).c_str(), W(t.sub("c3")).c_str(), nullptr, nullptr, 0, tx);
       },
       [](const vtest::TempDir&) {}, {{"a", "a\n"}, {"c2", "committed c\n"}, {"c3", "committed c\n"}, {"s", "<dir>"}}},
      {"a link deleted, the file it names written",
       [](const vtest::TempDir& t, HANDLE tx) {
         return ::symlink("c", t.sub("l").c_str()) == 0 && DeleteFileTransactedW(W(t.sub("l")).c_str(), tx);
       },
       [](const vtest::TempDir& t) { Append(t.sub("c"), "notes\n"); },
       {{"a", "a\n"}, {"c", "committed c\nnotes\n"}, {"s", "<dir>"}}},
  };
  for (bool birth : {true, false})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (birth ? "" : ", no birth times"));
      std::unique_ptr<NoBirthTimes> none(birth ? nullptr : new NoBirthTimes);
      vtest::TempDir tmp;
      Touch(tmp.sub("c"), "committed c\n");
      Touch(tmp.sub("a"), "a\n");
      ::mkdir(tmp.sub("s").c_str(), 0755);
      HANDLE tx = NewTransaction();
      ASSERT_TRUE(c.apply(tmp, tx));
      c.outside(tmp);
      EXPECT_TRUE(CommitTransaction(tx)) << GetLastError();
      EXPECT_EQ(Disk(tmp.path()), c.after);
      CloseHandle(tx);
    }
}

// Where the file system keeps no birth time, a new file on the freed inode is
// told from the old one by its generation and change time, even at the old
// one's size and modification time.
TEST(OutsideChange, WithoutBirthTimesANewFileOnTheOldInodeIsStillAnOutsideChange) {
  NoBirthTimes none;
  for (bool move : {false, true}) {
    SCOPED_TRACE(move ? "moved" : "deleted");
    // Other processes on a shared file system may take the freed inode first: tried a few times.
    bool reused = false;
    for (int attempt = 0; attempt < 5 && !reused; ++attempt) {
      vtest::TempDir tmp;
      Touch(tmp.sub("c"), "old c\n");
      struct stat old;
      ASSERT_EQ(::lstat(tmp.sub("c").c_str(), &old), 0);
      HANDLE tx = NewTransaction();
      ASSERT_TRUE(move ? MoveFileTransactedW(W(tmp.sub("c")).c_str(), W(tmp.sub("c2")).c_str(), nullptr, nullptr, 0, tx)
                       : DeleteFileTransactedW(W(tmp.sub("c")).c_str(), tx));
      reused = ReplaceOnSameInode(tmp.sub("c"), "new c\n");
      if (reused) {
        SetTimes(tmp.sub("c"), old);
        EXPECT_FALSE(CommitTransaction(tx));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TRANSACTIONAL_CONFLICT));
        EXPECT_EQ(Disk(tmp.path()), (std::map<std::string, std::string>{{"c", "new c\n"}}));
      }
      CloseHandle(tx);
    }
    if (!reused) GTEST_SKIP() << "this file system did not reuse the inode";
  }
}

// The outsider of the next test: an editor that holds the file open and
// writes just as the commit makes a given system call.
int g_editorFd = -1;
bool g_linkedWhenWritten = false;
void EditorWrites() {
  struct stat st;
  g_linkedWhenWritten = ::fstat(g_editorFd, &st) == 0 && st.st_nlink > 0;
  if (::write(g_editorFd, "notes\n", 6) != 6) g_linkedWhenWritten = false;
}

// A write into a file the commit deletes, made while the commit runs (before
// the rename that sets the file aside, or at any sync after it): while the
// file still has a name, what was written is found under its own name
// afterwards, the commit refused (6800) or, once decided, the file kept.
TEST(OutsideChange, AWriteWhileTheCommitRunsIntoAFileItDeletesIsKept) {
  struct Point {
    vsys::Call kind;
    long nth;
  };
  std::vector<Point> points = {{vsys::Call::Rename, 1}};
  for (long n = 1; n <= 8; ++n) points.push_back({vsys::Call::Sync, n});
  int refused = 0, kept = 0;
  for (const Point& at : points) {
    SCOPED_TRACE(std::string("at ") + vsys::CallName(at.kind) + " " + std::to_string(at.nth));
    vtest::TempDir tmp;
    Touch(tmp.sub("c"), "committed c\n");
    Touch(tmp.sub("a"), "a\n");
    HANDLE tx = NewTransaction();
    ASSERT_TRUE(DeleteFileTransactedW(W(tmp.sub("c")).c_str(), tx));
    ASSERT_TRUE(MoveFileTransactedW(W(tmp.sub("a")).c_str(), W(tmp.sub("b")).c_str(), nullptr, nullptr, 0, tx));
    g_editorFd = ::open(tmp.sub("c").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(g_editorFd, 0);
    g_linkedWhenWritten = false;
    vsys::ArmAction(at.kind, at.nth, EditorWrites);
    BOOL ok = CommitTransaction(tx);
    DWORD err = GetLastError();
    vsys::ArmAction(at.kind, 0, nullptr);
    ::close(g_editorFd);
    CloseHandle(tx);
    if (!g_linkedWhenWritten) continue;  // after the unlink (or never): beyond what user space can guard
    EXPECT_EQ(Slurp(tmp.sub("c")), "committed c\nnotes\n");
    if (!ok) {
      ++refused;
      EXPECT_EQ(err, static_cast<DWORD>(ERROR_TRANSACTIONAL_CONFLICT));
      EXPECT_EQ(Disk(tmp.path()), (std::map<std::string, std::string>{{"a", "a\n"}, {"c", "committed c\nnotes\n"}}));
    } else {
      ++kept;
      EXPECT_EQ(Disk(tmp.path()), (std::map<std::string, std::string>{{"b", "a\n"}, {"c", "committed c\nnotes\n"}}));
    }
  }
  EXPECT_GT(refused, 0) << "no write came before the commit was decided";
  EXPECT_GT(kept, 0) << "no write came after the commit was decided";
}

// An outsider at work while a commit of moves runs, after it validated them:
// before anything is renamed (the plan's sync), or just before the first move
// (a to b, in one rename), acting on the second (x to y). Each change is a
// conflict; a move already made is undone, and what the outsider did is kept.
std::string g_outsiderDir;
void (*g_outsiderChange)(const std::string& dir) = nullptr;
void OutsiderActs() { g_outsiderChange(g_outsiderDir); }

TEST(OutsideChange, AMovedEntryChangedAfterValidationIsAConflict) {
  using DiskState = std::map<std::string, std::string>;
  struct Case {
    const char* what;
    vsys::Call kind;
    long nth;
    void (*change)(const std::string& dir);
    DiskState left;  // the folder afterwards: as before the commit, with the outsider's change
  } cases[] = {
      {"a written before any rename", vsys::Call::Sync, 1,
       [](const std::string& d) { Touch(d + "/a", "a, edited"); }, {{"a", "a, edited"}, {"x", "x"}}},
      {"x written before a's move", vsys::Call::Rename, 1,
       [](const std::string& d) { Touch(d + "/x", "x, edited"); }, {{"a", "a"}, {"x", "x, edited"}}},
      {"x replaced before a's move", vsys::Call::Rename, 1,
       [](const std::string& d) {
         ::unlink((d + "/x").c_str());
         Touch(d + "/x", "theirs");
       },
       {{"a", "a"}, {"x", "theirs"}}},
      {"x removed before a's move", vsys::Call::Rename, 1, [](const std::string& d) { ::unlink((d + "/x").c_str()); },
       {{"a", "a"}}},
      {"y taken before a's move", vsys::Call::Rename, 1, [](const std::string& d) { Touch(d + "/y", "theirs"); },
       {{"a", "a"}, {"x", "x"}, {"y", "theirs"}}},
  };
  for (bool linkRenames : {false, true}) {
    vsys::SimulateNoRenameFlags(linkRenames);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (linkRenames ? ", renames by link and unlink" : ""));
      vtest::TempDir tmp;
      Touch(tmp.sub("a"), "a");
      Touch(tmp.sub("x"), "x");
      HANDLE tx = NewTransaction();
      ASSERT_TRUE(MoveFileTransactedW(W(tmp.sub("a")).c_str(), W(tmp.sub("b")).c_str(), nullptr, nullptr, 0, tx));
      ASSERT_TRUE(MoveFileTransactedW(W(tmp.sub("x")).c_str(), W(tmp.sub("y")).c_str(), nullptr, nullptr, 0, tx));
      g_outsiderDir = tmp.path();
      g_outsiderChange = c.change;
      vsys::ArmAction(c.kind, c.nth, OutsiderActs);
      BOOL ok = CommitTransaction(tx);
      DWORD err = GetLastError();
      vsys::ArmAction(c.kind, 0, nullptr);
      CloseHandle(tx);
      EXPECT_FALSE(ok);
      EXPECT_EQ(err, static_cast<DWORD>(ERROR_TRANSACTIONAL_CONFLICT));
      EXPECT_EQ(Disk(tmp.path()), c.left) << "nothing under a temporary name, nothing of the outsider's lost";
    }
  }
  vsys::SimulateNoRenameFlags(false);
}

// A file replaced by the transaction (deleted, then made anew): an outsider
// makes a file of that name in the moment after the old one is set aside and
// before the new one is made. The commit fails, the outsider's file stays at
// its name, the old one is kept under a temporary name; the next listing,
// which puts back what commits left, must not take the outsider's empty file
// for the one the commit made and remove it. Tried at each call of the commit
// until one falls in that moment.
TEST(OutsideChange, AFileAnOutsiderMakesAtANameTheCommitReplacesIsKept) {
  bool tried = false;
  for (long n = 1; n < 200 && !tried; ++n) {
    vtest::TempDir tmp;
    Touch(tmp.sub("x"), "old");
    HANDLE tx = NewTransaction();
    ASSERT_TRUE(DeleteFileTransactedW(W(tmp.sub("x")).c_str(), tx));
    HANDLE h = CreateFileTransactedW(W(tmp.sub("x")).c_str(), GENERIC_READ, 0, nullptr, CREATE_NEW, 0, nullptr, tx,
                                     nullptr, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    static bool* made;
    static std::string dir;
    made = &tried;
    dir = tmp.path();
    vsys::ArmAction(vsys::Call::Any, n, [] {
      struct stat st;
      if (lstat((dir + "/x").c_str(), &st) != 0 && errno == ENOENT) *made = ::close(::creat((dir + "/x").c_str(), 0644)) == 0;
    });
    BOOL ok = CommitTransaction(tx);
    DWORD err = GetLastError();
    vsys::ArmAction(vsys::Call::Any, 0, nullptr);
    CloseHandle(tx);
    if (!tried) continue;
    SCOPED_TRACE("the outsider acted before call " + std::to_string(n));
    struct stat theirs;
    ASSERT_EQ(stat(tmp.sub("x").c_str(), &theirs), 0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, static_cast<DWORD>(ERROR_TRANSACTIONAL_CONFLICT));
    Names(tmp.path());  // puts back what the commit left set aside
    struct stat now;
    ASSERT_EQ(stat(tmp.sub("x").c_str(), &now), 0) << "the outsider's file is gone";
    EXPECT_EQ(now.st_ino, theirs.st_ino) << "the outsider's file was replaced";
    int old = 0;
    for (const auto& e : Disk(tmp.path())) old += e.second == "old";
    EXPECT_EQ(old, 1) << "the old file is kept, once";
  }
  EXPECT_TRUE(tried) << "no call of the commit fell between setting the file aside and making the new one";
}

// A commit's new file is made at its name before the commit is decided. An
// outsider who writes into it then, when the commit fails after all (a sync
// of the folder), keeps what it wrote: the undo removes only the empty file
// the commit made. Tried at each sync until one falls after the file is made.
TEST(OutsideChange, WhatAnOutsiderWritesIntoANewFileOfACommitThatFailsIsKept) {
  using DiskState = std::map<std::string, std::string>;
  bool wrote = false;
  for (long n = 1; n < 20 && !wrote; ++n) {
    vtest::TempDir tmp;
    Touch(tmp.sub("a"), "a");
    HANDLE tx = NewTransaction();
    HANDLE h = CreateFileTransactedW(W(tmp.sub("n")).c_str(), GENERIC_READ, 0, nullptr, CREATE_NEW, 0, nullptr, tx,
                                     nullptr, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    ASSERT_TRUE(MoveFileTransactedW(W(tmp.sub("a")).c_str(), W(tmp.sub("b")).c_str(), nullptr, nullptr, 0, tx));
    static bool* done;
    static std::string dir;
    done = &wrote;
    dir = tmp.path();
    vsys::ArmAction(vsys::Call::Sync, n, [] {
      struct stat st;
      if (stat((dir + "/n").c_str(), &st) == 0) {
        Touch(dir + "/n", "theirs");
        *done = true;
      }
    });
    vsys::Arm(vsys::Call::Sync, n, EIO);
    BOOL ok = CommitTransaction(tx);
    vsys::Disarm();
    vsys::ArmAction(vsys::Call::Sync, 0, nullptr);
    CloseHandle(tx);
    if (!wrote) continue;
    SCOPED_TRACE("written before sync " + std::to_string(n));
    Names(tmp.path());
    DiskState disk = Disk(tmp.path());
    if (ok) {
      EXPECT_EQ(disk, (DiskState{{"b", "a"}, {"n", "theirs"}}));
    } else {
      EXPECT_EQ(disk["a"], "a") << "the failed commit is undone";
      int theirs = 0;
      for (const auto& e : disk) theirs += e.second == "theirs";
      EXPECT_EQ(theirs, 1) << "what the outsider wrote is lost";
    }
  }
  EXPECT_TRUE(wrote);
}

// A commit killed at each of its syncs, and at its drop: where it left the
// file it deletes set aside under its temporary name, an editor that held the
// file open writes into it before the next process recovers the commit; what
// it wrote is found under the file's name afterwards, the commit undone
// (killed before it was decided) or the file kept (killed at its drop).
TEST(OutsideChange, AWriteIntoAFileSetAsideByACutOffCommitIsKept) {
  struct Point {
    const char* kind;
    long nth;
  };
  std::vector<Point> points;
  for (long n = 1; n <= 30; ++n) points.push_back({"sync", n});
  points.push_back({"unlink", 1});
  int undone = 0, kept = 0;
  for (const Point& at : points) {
    SCOPED_TRACE(std::string("killed at ") + at.kind + " " + std::to_string(at.nth));
    vtest::TempDir tmp;
    Touch(tmp.sub("c"), "committed c\n");
    Touch(tmp.sub("a"), "a\n");
    int fd = ::open(tmp.sub("c").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    Child c = Spawn({"commit-steps", tmp.path(), "d c", "m a b"},
                    {"VARNEL_KILL_AT=" + std::to_string(at.nth), std::string("VARNEL_KILL_KIND=") + at.kind});
    c.ReadAll();
    int status = c.Wait();
    bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    struct stat st;
    bool setAside = killed && ::stat(tmp.sub("c").c_str(), &st) != 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0;
    if (setAside) {
      ASSERT_EQ(::write(fd, "notes\n", 6), 6);
    }
    ::close(fd);
    RunHelper({"list", tmp.path()});  // recovers
    if (!setAside) continue;  // killed before the file was set aside or after it was dropped, or past the commit's end
    auto disk = Disk(tmp.path());
    EXPECT_EQ(disk["c"], "committed c\nnotes\n");
    EXPECT_EQ(disk.size(), 2u) << "c beside a or b, and nothing under a temporary name";
    undone += disk.count("a") ? 1 : 0;
    kept += disk.count("b") ? 1 : 0;
  }
  EXPECT_GT(undone, 0) << "no kill left the commit to be undone by its recovery";
  EXPECT_GT(kept, 0) << "no kill came after the commit was decided";
}

// A small ext4 image made with 128-byte inodes, which keep no birth times and
// times in whole seconds only, loop-mounted for one test as root; unmounted
// and detached again whatever the test does.
class Ext4WithoutBirthTimes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "not root: cannot loop-mount an ext4 image made with mkfs.ext4 -I 128";
    std::string mkfs = Tool("mkfs.ext4"), mount = Tool("mount");
    losetup_ = Tool("losetup");
    umount_ = Tool("umount");
    if (mkfs.empty() || mount.empty() || losetup_.empty() || umount_.empty())
      GTEST_SKIP() << "mkfs.ext4, mount, umount or losetup is missing (Debian: e2fsprogs, mount)";
    std::string image = tmp_.sub("image");
    Touch(image);
    ASSERT_EQ(::truncate(image.c_str(), 32 << 20), 0);
    vtest::Result r = vtest::RunProcess({mkfs, "-q", "-F", "-I", "128", image});
    if (r.code != 0) GTEST_SKIP() << "mkfs.ext4 -I 128 failed: " << r.err;
    r = vtest::RunProcess({losetup_, "--find", "--show", image});
    if (r.code != 0) GTEST_SKIP() << "losetup could not attach the image: " << r.err;
    loop_ = r.out.substr(0, r.out.find('\n'));
    root_ = tmp_.sub("mnt");
    ASSERT_EQ(::mkdir(root_.c_str(), 0755), 0);
    r = vtest::RunProcess({mount, "-t", "ext4", loop_, root_});
    if (r.code != 0) GTEST_SKIP() << "mount of the ext4 image failed: " << r.err;
    mounted_ = true;
    struct statx sx;
    ASSERT_EQ(::statx(AT_FDCWD, root_.c_str(), 0, STATX_BTIME, &sx), 0);
    ASSERT_FALSE(sx.stx_mask & STATX_BTIME) << "this ext4 keeps birth times after all";
  }
  ~Ext4WithoutBirthTimes() override {
    if (mounted_ && vtest::RunProcess({umount_, root_}).code != 0) vtest::RunProcess({umount_, "-l", root_});
    if (!loop_.empty()) vtest::RunProcess({losetup_, "-d", loop_});
  }
  static std::string Tool(const std::string& name) {
    for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
      std::string p = std::string(dir) + "/" + name;
      if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
  }

  vtest::TempDir tmp_;  // first made, last removed: after the unmount
  std::string losetup_, umount_, loop_, root_;
  bool mounted_ = false;
};

// A transaction deletes c and renames a to b; outside, rm c; echo NEWC > c and
// rm a; echo NEWA > a, each new file on the very inode of the old one. Without
// birth times, the generation (and the change time) tell them apart, even at
// the old size and times; untouched, the commit goes through.
TEST_F(Ext4WithoutBirthTimes, AReplacementOnTheOldInodeIsNotTakenForTheOriginal) {
  struct Case {
    const char* what;
    bool replace, sameTimes;
  };
  const Case cases[] = {
      {"untouched", false, false},
      {"both replaced on their inodes", true, false},
      {"both replaced on their inodes, at the old size and times", true, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = root_ + "/case" + std::to_string(++n);
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    Touch(dir + "/a", "OLDA\n");
    Touch(dir + "/c", "OLDC\n");
    struct stat oldA, oldC;
    ASSERT_EQ(::lstat((dir + "/a").c_str(), &oldA), 0);
    ASSERT_EQ(::lstat((dir + "/c").c_str(), &oldC), 0);
    HANDLE tx = NewTransaction();
    ASSERT_TRUE(DeleteFileTransactedW(W(dir + "/c").c_str(), tx));
    ASSERT_TRUE(MoveFileTransactedW(W(dir + "/a").c_str(), W(dir + "/b").c_str(), nullptr, nullptr, 0, tx));
    if (!c.replace) {
      EXPECT_TRUE(CommitTransaction(tx)) << GetLastError();
      EXPECT_EQ(Disk(dir), (std::map<std::string, std::string>{{"b", "OLDA\n"}}));
      CloseHandle(tx);
      continue;
    }
    bool reused = ReplaceOnSameInode(dir + "/c", "NEWC\n") && ReplaceOnSameInode(dir + "/a", "NEWA\n");
    if (!reused) {
      CloseHandle(tx);
      GTEST_SKIP() << "ext4 did not give the old inodes to the new files";
    }
    if (c.sameTimes) {
      SetTimes(dir + "/c", oldC);
      SetTimes(dir + "/a", oldA);
    }
    EXPECT_FALSE(CommitTransaction(tx));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TRANSACTIONAL_CONFLICT));
    EXPECT_EQ(Disk(dir), (std::map<std::string, std::string>{{"a", "NEWA\n"}, {"c", "NEWC\n"}}));
    CloseHandle(tx);
  }
}

}  // namespace

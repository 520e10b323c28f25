// Folders and the changes inside them. A folder in which a live transaction
// made a new entry holds that entry on disk for the transaction: another
// process's plain removal of the folder, or another transaction's, must fail
// as for a folder that is not empty, and the commit then places its entry
// there; another transaction's move of it, or of a folder above it,
// conflicts (a plain move of it too), as do changes inside a folder that a live
// transaction removed or moved away. And a transaction that changed names inside a folder, through
// whatever path, cannot then remove or move that folder (120), so its commit
// never finds its own changes in the way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "KtmTestUtil.h"
#include "TempDir.h"

using namespace ktest;

namespace {

TEST(FolderHold, AFolderHoldingANewEntryOfALiveTransactionIsNotRemoved) {
  struct Case {
    const char* what;
    std::vector<std::string> helper;  // run in another process
  } cases[] = {
      {"plain removal", {"try", "rmdir"}},
      {"another transaction's removal", {"txtry", "rmdir"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vtest::TempDir tmp;
    ASSERT_EQ(mkdir(tmp.sub("sub").c_str(), 0755), 0);
    HANDLE tx = NewTransaction();
    HANDLE h = CreateFileTransactedW(W(tmp.sub("sub/made")).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr, tx, nullptr, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    std::vector<std::string> args = c.helper;
    args.push_back(tmp.sub("sub"));
    EXPECT_EQ(RunHelper(args), std::to_string(ERROR_DIR_NOT_EMPTY) + "\n") << "the folder is not empty for Windows";
    EXPECT_EQ(Names(tmp.sub("sub"), tx), std::vector<std::string>{"made"}) << "the transaction still sees its file";
    EXPECT_TRUE(CommitTransaction(tx)) << GetLastError();
    CloseHandle(tx);
    EXPECT_EQ(Disk(tmp.sub("sub")), (std::map<std::string, std::string>{{"made", ""}}));
  }
}

// Another transaction's move of a folder, or of a folder above it, would take
// the live transaction's names inside away from the path its commit places
// them at: refused (6800) while that transaction lives, from this process or
// another, and free again once it has committed. A plain move is refused as
// well, with ERROR_CANT_BREAK_TRANSACTIONAL_DEPENDENCY (6824): the folder's
// place is what the live transaction depends on.
TEST(FolderHold, AFolderHoldingALiveTransactionsNamesIsNotMovedByAnother) {
  struct Case {
    const char* what;
    const char* sub;     // made under tmp, the folder holding the change
    bool deletes;        // the holder deletes sub/f, else it makes sub/made
    bool otherProcess;   // the mover runs in another process
    bool plain = false;  // the mover is a plain MoveFileWithProgressW, not a transaction
  } cases[] = {
      {"a new file inside", "F", false, false},
      {"a deletion inside", "F", true, false},
      {"a new file two levels down", "F/in", false, false},
      {"a new file inside, moved from another process", "F", false, true},
      {"a deletion two levels down, moved from another process", "F/in", true, true},
      {"a new file inside, moved plainly", "F", false, false, true},
      {"a deletion two levels down, moved plainly", "F/in", true, false, true},
      {"a new file two levels down, moved plainly from another process", "F/in", false, true, true},
      {"a deletion inside, moved plainly from another process", "F", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vtest::TempDir tmp;
    ASSERT_EQ(mkdir(tmp.sub("F").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(tmp.sub("F/in").c_str(), 0755), 0);
    const std::string sub = tmp.sub(c.sub);
    Touch(sub + "/f", "f");
    HANDLE holder = NewTransaction();
    if (c.deletes) {
      ASSERT_TRUE(DeleteFileTransactedW(W(sub + "/f").c_str(), holder)) << GetLastError();
    } else {
      HANDLE h = CreateFileTransactedW(W(sub + "/made").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr, holder, nullptr, nullptr);
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      CloseHandle(h);
    }
    if (c.plain && c.otherProcess) {
      EXPECT_EQ(RunHelper({"try", "move", tmp.sub("F"), tmp.sub("G")}),
                std::to_string(ERROR_CANT_BREAK_TRANSACTIONAL_DEPENDENCY) + "\n");
    } else if (c.plain) {
      EXPECT_FALSE(MoveFileWithProgressW(W(tmp.sub("F")).c_str(), W(tmp.sub("G")).c_str(), nullptr, nullptr, 0));
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANT_BREAK_TRANSACTIONAL_DEPENDENCY));
    } else if (c.otherProcess) {
      EXPECT_EQ(RunHelper({"txtry", "move", tmp.sub("F"), tmp.sub("G")}), std::to_string(ERROR_TRANSACTIONAL_CONFLICT) + "\n");
    } else {
      HANDLE mover = NewTransaction();
      EXPECT_FALSE(MoveFileTransactedW(W(tmp.sub("F")).c_str(), W(tmp.sub("G")).c_str(), nullptr, nullptr, 0, mover));
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TRANSACTIONAL_CONFLICT));
      CommitTransaction(mover);
      CloseHandle(mover);
    }
    EXPECT_TRUE(CommitTransaction(holder)) << "its names are still where it put them: " << GetLastError();
    CloseHandle(holder);
    std::map<std::string, std::string> expect = {{"f", "f"}};
    if (c.deletes) expect.clear();
    else expect["made"] = "";
    auto files = Disk(sub);
    files.erase("in");
    EXPECT_EQ(files, expect);
    EXPECT_EQ(RunHelper({c.plain ? "try" : "txtry", "move", tmp.sub("F"), tmp.sub("G")}), "0\n")
        << "free once the holder ended";
  }
}

// A folder move that nothing can refuse (a shell's mv, another program): the
// commit then finds its folders gone and fails with nothing done, and the moved
// folder keeps everything that was in it.
TEST(FolderHold, AnOutsidersMoveOfAFolderAboveFailsTheCommitAndLosesNothing) {
  for (const char* moved : {"F", "F/in"}) {
    SCOPED_TRACE(moved);
    vtest::TempDir tmp;
    ASSERT_EQ(mkdir(tmp.sub("F").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(tmp.sub("F/in").c_str(), 0755), 0);
    Touch(tmp.sub("F/in/a"), "a");
    Touch(tmp.sub("F/in/d"), "d");
    HANDLE tx = NewTransaction();
    HANDLE h = CreateFileTransactedW(W(tmp.sub("F/in/made")).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr, tx, nullptr, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    ASSERT_TRUE(MoveFileTransactedW(W(tmp.sub("F/in/a")).c_str(), W(tmp.sub("F/in/b")).c_str(), nullptr, nullptr, 0, tx));
    ASSERT_TRUE(DeleteFileTransactedW(W(tmp.sub("F/in/d")).c_str(), tx));
    const std::string to = tmp.sub(std::string(moved) + "2");
    ASSERT_EQ(rename(tmp.sub(moved).c_str(), to.c_str()), 0);  // raw, not through the platform
    EXPECT_FALSE(CommitTransaction(tx));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TRANSACTIONAL_CONFLICT));
    CloseHandle(tx);
    const std::string in = std::string(moved) == "F" ? tmp.sub("F2/in") : tmp.sub("F/in2");
    EXPECT_EQ(Disk(in), (std::map<std::string, std::string>{{"a", "a"}, {"d", "d"}}));
    EXPECT_EQ(RunHelper({"try", "create", in + "/b"}), "0\n") << "no reservation is left";
  }
}

// The other way round: a live transaction removed or moved away a folder, or
// a folder above it, and another transaction then changes a name inside. The
// change would land in a folder that the first commit takes away, or make that
// commit fail: refused (6800) while the first transaction lives.
TEST(FolderHold, NamesInsideAFolderALiveTransactionTookAwayAreNotChangedByAnother) {
  struct Case {
    const char* what;
    std::vector<std::string> holder;  // the live transaction's step (relative paths)
    std::vector<std::string> other;   // the other transaction's step
    bool otherProcess;
  } cases[] = {
      {"new file in a removed folder", {"rmdir", "E"}, {"create", "E/x"}, false},
      // Other spellings of the same path: the folders on the way are those of the path as mapped.
      {"new file in a removed folder, spelt through ..", {"rmdir", "E"}, {"create", "D/../E/x"}, false},
      {"new folder in a removed folder, spelt with . and //", {"rmdir", "E"}, {"mkdir", "./E//k"}, true},
      {"new folder in a removed folder", {"rmdir", "E"}, {"mkdir", "E/k"}, true},
      {"deletion in a moved folder", {"move", "D", "M"}, {"delete", "D/f"}, true},
      {"move out of a moved folder", {"move", "D", "M"}, {"move", "D/f", "g"}, false},
      {"new file below a moved folder", {"move", "P", "Q"}, {"create", "P/D/x"}, false},
      {"new file below a moved folder, from another process", {"move", "P", "Q"}, {"create", "P/D/x"}, true},
  };
  auto call = [](const std::vector<std::string>& step, const std::string& root, HANDLE tx) -> DWORD {
    std::u16string a = W(root + "/" + step[1]);
    BOOL ok = FALSE;
    if (step[0] == "create") {
      HANDLE h = CreateFileTransactedW(a.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr, tx, nullptr, nullptr);
      if (h == INVALID_HANDLE_VALUE) return GetLastError();
      CloseHandle(h);
      return 0;
    }
    if (step[0] == "move") ok = MoveFileTransactedW(a.c_str(), W(root + "/" + step[2]).c_str(), nullptr, nullptr, 0, tx);
    else if (step[0] == "delete") ok = DeleteFileTransactedW(a.c_str(), tx);
    else if (step[0] == "mkdir") ok = CreateDirectoryTransactedW(nullptr, a.c_str(), nullptr, tx);
    else if (step[0] == "rmdir") ok = RemoveDirectoryTransactedW(a.c_str(), tx);
    return ok ? 0 : GetLastError();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vtest::TempDir tmp;
    for (const char* d : {"D", "E", "P", "P/D"}) ASSERT_EQ(mkdir(tmp.sub(d).c_str(), 0755), 0);
    Touch(tmp.sub("D/f"), "f");
    HANDLE holder = NewTransaction();
    ASSERT_EQ(call(c.holder, tmp.path(), holder), 0u);
    auto committed = Disk(tmp.path());
    if (c.otherProcess) {
      std::vector<std::string> args = {"txtry", c.other[0]};
      for (size_t i = 1; i < c.other.size(); ++i) args.push_back(tmp.sub(c.other[i]));
      EXPECT_EQ(RunHelper(args), std::to_string(ERROR_TRANSACTIONAL_CONFLICT) + "\n");
    } else {
      HANDLE other = NewTransaction();
      EXPECT_EQ(call(c.other, tmp.path(), other), static_cast<DWORD>(ERROR_TRANSACTIONAL_CONFLICT));
      EXPECT_TRUE(CommitTransaction(other));  // what it did not change stays as it was
      CloseHandle(other);
    }
    EXPECT_EQ(Disk(tmp.path()), committed);
    EXPECT_TRUE(CommitTransaction(holder)) << GetLastError();
    CloseHandle(holder);
  }
}

// The changes inside are made through a symbolic link to the folder's parent,
// the removal or move through the real path: the same folder all the same.
TEST(FolderHold, ChangesInsideAFolderReachedThroughALinkStillHoldIt) {
  struct Case {
    const char* what;
    std::function<BOOL(const std::string& real, HANDLE tx)> call;
  } cases[] = {
      {"remove", [](const std::string& real, HANDLE tx) { return RemoveDirectoryTransactedW(W(real + "/F").c_str(), tx); }},
      {"move", [](const std::string& real, HANDLE tx) {
         return MoveFileTransactedW(W(real + "/F").c_str(), W(real + "/G").c_str(), nullptr, nullptr, 0, tx);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vtest::TempDir tmp;
    ASSERT_EQ(mkdir(tmp.sub("real").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(tmp.sub("real/F").c_str(), 0755), 0);
    Touch(tmp.sub("real/F/a"), "a");
    ASSERT_EQ(symlink(tmp.sub("real").c_str(), tmp.sub("link").c_str()), 0);
    HANDLE tx = NewTransaction();
    ASSERT_TRUE(DeleteFileTransactedW(W(tmp.sub("link/F/a")).c_str(), tx)) << GetLastError();
    EXPECT_FALSE(c.call(tmp.sub("real"), tx)) << "the transaction changed a name inside it";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
    EXPECT_TRUE(CommitTransaction(tx)) << GetLastError();
    CloseHandle(tx);
    EXPECT_EQ(Disk(tmp.sub("real")), (std::map<std::string, std::string>{{"F", "<dir>"}}));
    EXPECT_TRUE(Disk(tmp.sub("real/F")).empty()) << "the deletion was committed";
  }
}

}  // namespace

// Folders and the changes inside them. A folder in which a live transaction
// made a new entry holds that entry on disk for the transaction: another
// process's plain removal of the folder, or another transaction's, must fail
// as for a folder that is not empty, and the commit then places its entry
// there. And a transaction that changed names inside a folder, through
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

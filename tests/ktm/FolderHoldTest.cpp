// A folder in which a live transaction made a new entry holds that entry on
// disk for the transaction: another process's plain removal of the folder, or
// another transaction's, must fail as for a folder that is not empty, and the
// transaction's commit then places its entry there.
#include <gtest/gtest.h>
#include <sys/stat.h>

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

}  // namespace

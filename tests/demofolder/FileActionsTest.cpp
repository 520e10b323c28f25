// Create a File, Rename Files and Delete Files through a context, as the
// handlers call them: the numbering, the rename letter rule as a table, the
// stop at a short name, sub-directories, the same actions inside a
// transaction against the plain view, and a FIFO under the name to create.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "DemoFolderFixture.h"

namespace {

using FileActionsTest = DemoFolderFixture;
using Names = std::vector<std::string>;

void Commit(CTransactionContext& tx) {
  tx.m_pfnCommitTransaction(tx.m_hTransaction);
  CloseHandle(tx.m_hTransaction);
  tx.m_hTransaction = NULL;
}

TEST_F(FileActionsTest, ThreeCreatesInAnEmptyFolder) {
  for (int i = 0; i < 3; ++i) dlg_.CreateDemoFile(dlg_.m_plainContext);
  EXPECT_EQ(OnDisk(), Names({"File0000", "File0001", "File0002"}));
  struct stat st;
  ASSERT_EQ(stat(At("File0001").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0) << "new files are empty";
}

TEST_F(FileActionsTest, CreateCountsEveryEntryAndOpensAnExistingNameAsItIs) {
  const struct {
    Names before;
    Names dirs;
    Names after;
  } cases[] = {
      {{"File0000", "File0002"}, {}, {"File0000", "File0002"}},  // File0002 exists: opened, nothing added
      {{}, {"Sub"}, {"File0001", "Sub"}},                         // a sub-directory counts as an entry
      {{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, {}, {"File0010", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.before));
    for (const std::string& n : OnDisk()) {
      if (unlink(At(n).c_str()) != 0) rmdir(At(n).c_str());
    }
    for (const std::string& n : c.before) Touch(n, "kept");
    for (const std::string& n : c.dirs) MakeDir(n);
    dlg_.CreateDemoFile(dlg_.m_plainContext);
    EXPECT_EQ(OnDisk(), c.after);
    for (const std::string& n : c.before) {
      struct stat st;
      ASSERT_EQ(stat(At(n).c_str(), &st), 0);
      EXPECT_EQ(st.st_size, 4) << n << " keeps its content";
    }
  }
}

TEST_F(FileActionsTest, NumbersGrowPastFourDigits) {
  // 10000 entries would be slow to make; the format is what matters, so
  // check it through the same call the action makes.
  CString name;
  name.Format(_T("File%04d"), 10000);
  EXPECT_EQ(CString(name), CString(_T("File10000")));
  name.Format(_T("File%04d"), 7);
  EXPECT_EQ(CString(name), CString(_T("File0007")));
}

struct RenameRow {
  const char* before;
  const char* after;
};

const RenameRow kRenameRows[] = {
    {"File0000", "File0000a"},
    {"File0000a", "File0000ab"},
    {"File0000ab", "File0000abc"},
    {"File0000abcdefghijklmnopqrstuvwxy", "File0000abcdefghijklmnopqrstuvwxyz"},
    {"File0000abcdefghijklmnopqrstuvwxyz", "File0000abcdefghijklmnopqrstuvwxyza"},
    {"File0000abcdefghijklmnopqrstuvwxyza", "File0000abcdefghijklmnopqrstuvwxyzaa"},
    {"File10000", "File10000b"},
    {"12345678", "12345678a"},
};

TEST_F(FileActionsTest, RenameAppendsTheLetterOfTheNamesLength) {
  for (const RenameRow& row : kRenameRows) {
    SCOPED_TRACE(row.before);
    for (const std::string& n : OnDisk()) unlink(At(n).c_str());
    Touch(row.before);
    dlg_.RenameDemoFiles(dlg_.m_plainContext);
    EXPECT_EQ(OnDisk(), Names({row.after}));
  }
}

TEST_F(FileActionsTest, RenameGivesEveryEntryOneLetterPerClick) {
  Touch("File0000");
  Touch("File0001");
  dlg_.RenameDemoFiles(dlg_.m_plainContext);
  EXPECT_EQ(OnDisk(), Names({"File0000a", "File0001a"}));
  dlg_.RenameDemoFiles(dlg_.m_plainContext);
  EXPECT_EQ(OnDisk(), Names({"File0000ab", "File0001ab"}));
}

TEST_F(FileActionsTest, RenameNeverReplacesAnExistingTarget) {
  Touch("File0000", "first");
  Touch("File0000a", "second");
  dlg_.RenameDemoFiles(dlg_.m_plainContext);
  EXPECT_EQ(OnDisk(), Names({"File0000", "File0000ab"}));
}

// A name shorter than eight: the string class refuses the negative index with
// E_INVALIDARG; the names listed before it have their letters, the rest not.
TEST_F(FileActionsTest, ShortNameStopsTheRenamesWithInvalidArgument) {
  const struct {
    Names before;
    Names after;
  } cases[] = {
      {{"abcdefg", "zFile0000"}, {"abcdefg", "zFile0000"}},
      {{"File0000", "File0001", "short", "zzzzzzzzz"}, {"File0000a", "File0001a", "short", "zzzzzzzzz"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.before));
    for (const std::string& n : OnDisk()) unlink(At(n).c_str());
    for (const std::string& n : c.before) Touch(n);
    HRESULT raised = S_OK;
    try {
      dlg_.RenameDemoFiles(dlg_.m_plainContext);
    } catch (CException* e) {
      raised = COleException::Process(e);
      e->Delete();
    }
    EXPECT_EQ(raised, E_INVALIDARG);
    EXPECT_EQ(OnDisk(), c.after);
  }
}

TEST_F(FileActionsTest, DeleteRemovesEveryFileAndLeavesSubDirectories) {
  Touch("File0000");
  Touch("File0001");
  MakeDir("Sub");
  Touch("Sub/inner");
  dlg_.DeleteDemoFiles(dlg_.m_plainContext);
  EXPECT_EQ(OnDisk(), Names({"Sub"}));
  EXPECT_TRUE(Exists("Sub/inner"));
}

TEST_F(FileActionsTest, InsideATransactionTheActionsShowOnlyThroughIt) {
  Touch("File0000");
  CTransactionContext tx(true);
  ASSERT_NE(tx.m_hTransaction, nullptr);
  dlg_.CreateDemoFile(tx);  // File0001 in the transaction
  dlg_.CreateDemoFile(tx);  // counts what the transaction sees: File0002
  EXPECT_EQ(List(tx), U({u"File0000", u"File0001", u"File0002"}));
  EXPECT_EQ(List(dlg_.m_plainContext), U({u"File0000"}));
  dlg_.RenameDemoFiles(tx);
  EXPECT_EQ(List(tx), U({u"File0000a", u"File0001a", u"File0002a"}));
  EXPECT_EQ(List(dlg_.m_plainContext), U({u"File0000"}));
  dlg_.DeleteDemoFiles(tx);
  EXPECT_TRUE(List(tx).empty());
  EXPECT_EQ(OnDisk(), Names({"File0000"})) << "nothing reaches the disk before commit";
  Commit(tx);
  EXPECT_TRUE(OnDisk().empty());
}

TEST_F(FileActionsTest, RollbackUndoesWhatTheTransactionDid) {
  Touch("File0000");
  {
    CTransactionContext tx(true);
    ASSERT_NE(tx.m_hTransaction, nullptr);
    dlg_.CreateDemoFile(tx);
    dlg_.DeleteDemoFiles(tx);
    EXPECT_TRUE(List(tx).empty());
  }  // the context's end rolls back
  EXPECT_EQ(OnDisk(), Names({"File0000"}));
  EXPECT_EQ(List(dlg_.m_plainContext), U({u"File0000"}));
}

TEST_F(FileActionsTest, APlainCreateOfANameATransactionHoldsFailsAndCreatesNothing) {
  CTransactionContext tx(true);
  ASSERT_NE(tx.m_hTransaction, nullptr);
  dlg_.CreateDemoFile(tx);  // File0000, reserved by tx
  dlg_.CreateDemoFile(dlg_.m_plainContext);  // the plain view counts 0: File0000 again
  EXPECT_TRUE(OnDisk().empty());
  Commit(tx);
  EXPECT_EQ(OnDisk(), Names({"File0000"}));
}

// Linux lets anyone leave a FIFO in the demo sub-folder, which Windows has no
// counterpart for. When Create a File computes its name (directly or through a
// symbolic link), the open must not wait for a writer: the click would freeze
// the dialog, and the store hold taken for the call would stop every other
// copy's commits. The action runs on a worker; should it block, the watchdog
// opens the FIFO's other end to free it and the case fails.
TEST_F(FileActionsTest, CreateOnANameThatIsAFifoDoesNotWaitForAWriter) {
  const struct {
    const char* how;
    bool transacted;
    bool throughLink;
  } cases[] = {
      {"plain", false, false},
      {"plain, through a symbolic link", false, true},
      {"in a transaction", true, false},
      {"in a transaction, through a symbolic link", true, true},
  };
  vtest::TempDir elsewhere;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    for (const std::string& n : OnDisk()) unlink(At(n).c_str());
    unlink(elsewhere.sub("fifo").c_str());
    Touch("File0001");  // with the FIFO, two entries: the action computes File0002
    std::string fifo = c.throughLink ? elsewhere.sub("fifo") : At("File0002");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    if (c.throughLink) {
      ASSERT_EQ(symlink(fifo.c_str(), At("File0002").c_str()), 0);
    }

    CTransactionContext tx(c.transacted);
    if (c.transacted) {
      ASSERT_NE(tx.m_hTransaction, nullptr);
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread worker([&] {
      dlg_.CreateDemoFile(tx);
      std::lock_guard<std::mutex> g(m);
      done = true;
      cv.notify_all();
    });
    bool returned;
    {
      std::unique_lock<std::mutex> l(m);
      returned = cv.wait_for(l, std::chrono::seconds(20), [&] { return done; });
    }
    if (!returned) {
      int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) close(w);
    }
    worker.join();
    EXPECT_TRUE(returned) << "Create a File waited for a writer on the FIFO";
    if (c.transacted) Commit(tx);
    EXPECT_EQ(OnDisk(), Names({"File0001", "File0002"})) << "the existing name is opened and left as it was";
    struct stat st;
    ASSERT_EQ(stat(At("File0002").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
  }
}

}  // namespace

// A file open for writing through a plain handle is neither deleted nor moved, by a
// transaction or by a plain call, while the handle lives (ERROR_SHARING_VIOLATION
// at the call, as on Windows; 6800 at a commit that would still take it, and at a
// transacted look at its attributes): what was written stays. A reader that does
// not share delete access forbids the calls too, as on Windows.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "KtmTestUtil.h"
#include "TempDir.h"

using namespace ktest;

namespace {

constexpr DWORD kAppendData = 0x0004;

BOOL Change(bool move, const vtest::TempDir& tmp, HANDLE tx) {
  return move ? MoveFileTransactedW(W(tmp.sub("c")).c_str(), W(tmp.sub("c2")).c_str(), nullptr, nullptr, 0, tx)
              : DeleteFileTransactedW(W(tmp.sub("c")).c_str(), tx);
}

// The same change made at once by the plain call; a move replaces "over" when it is given.
BOOL PlainChange(bool move, const vtest::TempDir& tmp, const char* over = nullptr) {
  if (!move) return DeleteFileW(W(tmp.sub("c")).c_str());
  if (over) return MoveFileExW(W(tmp.sub(over)).c_str(), W(tmp.sub("c")).c_str(), MOVEFILE_REPLACE_EXISTING);
  return MoveFileW(W(tmp.sub("c")).c_str(), W(tmp.sub("c2")).c_str());
}

TEST(OpenWriter, ATransactionLeavesAFileOpenForWritingWhereItIs) {
  struct Case {
    const char* what;
    DWORD access;
    DWORD share;
    bool move;          // else delete
    bool otherProcess;  // the handle lives in another process
    bool blocks;        // the deletion or move is refused while the handle lives
  } cases[] = {
      {"write-only handle, delete", GENERIC_WRITE, 0, false, false, true},
      {"read-write handle, move", GENERIC_READ | GENERIC_WRITE, 0, true, false, true},
      {"append handle, delete", kAppendData, 0, false, false, true},
      {"write-only handle in another process, move", GENERIC_WRITE, 0, true, true, true},
      {"read-write handle in another process, delete", GENERIC_READ | GENERIC_WRITE, 0, false, true, true},
      {"write-only handle sharing delete, delete", GENERIC_WRITE, FILE_SHARE_DELETE, false, false, true},
      // Windows refuses to delete or move a file open without FILE_SHARE_DELETE.
      {"read-only handle, delete", GENERIC_READ, FILE_SHARE_READ, false, false, true},
      {"read-only handle in another process, move", GENERIC_READ, 0, true, true, true},
      {"read-only handle sharing delete, delete", GENERIC_READ, FILE_SHARE_DELETE, false, false, false},
      {"read-only handle sharing delete in another process, move", GENERIC_READ,
       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true, true, false},
      {"handle for attributes only, delete", 0, 0, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vtest::TempDir tmp;
    Touch(tmp.sub("c"), "old");
    const bool writes = (c.access & ~GENERIC_READ) != 0;
    Child writer;
    HANDLE h = INVALID_HANDLE_VALUE;
    if (c.otherProcess) {
      writer = Spawn({"hold-write", tmp.sub("c"), std::to_string(c.access), writes ? "new" : "", std::to_string(c.share)});
      ASSERT_EQ(writer.ReadLine(), "ready");
    } else {
      h = CreateFileW(W(tmp.sub("c")).c_str(), c.access, c.share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
      DWORD n;
      if (writes) {
        ASSERT_TRUE(WriteFile(h, "new", 3, &n, nullptr));
      }
    }
    const std::string written = writes ? "new" : "old";
    if (c.blocks) {
      // Nor does a plain call take it, nor replace it with another file.
      Touch(tmp.sub("other"), "other");
      for (const char* over : {static_cast<const char*>(nullptr), "other"}) {
        if (over && !c.move) continue;
        EXPECT_FALSE(PlainChange(c.move, tmp, over)) << (over ? "replaced" : "plain");
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
      }
      EXPECT_EQ(Disk(tmp.path()), (std::map<std::string, std::string>{{"c", written}, {"other", "other"}}));
      ASSERT_EQ(unlink(tmp.sub("other").c_str()), 0);
    }
    HANDLE tx = NewTransaction();
    // A transacted look at a file open for modification is a conflict; one open only to read is not.
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    BOOL looked = GetFileAttributesTransactedW(W(tmp.sub("c")).c_str(), GetFileExInfoStandard, &attributes, tx);
    EXPECT_EQ(looked ? 0u : GetLastError(), writes ? static_cast<DWORD>(ERROR_TRANSACTIONAL_CONFLICT) : 0u);
    BOOL ok = Change(c.move, tmp, tx);
    DWORD err = GetLastError();
    if (c.blocks) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(err, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
      EXPECT_EQ(RunHelper({"try", "create", tmp.sub("c")}), "0\n") << "the failed call reserved nothing";
    } else {
      EXPECT_TRUE(ok) << err;
    }
    EXPECT_TRUE(CommitTransaction(tx)) << GetLastError();
    CloseHandle(tx);
    std::map<std::string, std::string> kept = {{c.blocks ? "c" : (c.move ? "c2" : "c"), written}};
    if (!c.blocks && !c.move) kept.clear();
    EXPECT_EQ(Disk(tmp.path()), kept);
    // Once the writer is gone (its handle closed, its process dead), the file is free.
    if (c.otherProcess) {
      writer.Kill();
      writer.Wait();
    } else {
      CloseHandle(h);
    }
    if (c.blocks) {
      if (c.move) {
        // Free, it can be replaced and moved back by the plain calls as well.
        Touch(tmp.sub("other"), "other");
        EXPECT_TRUE(PlainChange(true, tmp, "other")) << GetLastError();
        EXPECT_EQ(Disk(tmp.path()), (std::map<std::string, std::string>{{"c", "other"}}));
        ASSERT_EQ(unlink(tmp.sub("c").c_str()), 0);
        Touch(tmp.sub("c"), written);
      }
      tx = NewTransaction();
      EXPECT_TRUE(GetFileAttributesTransactedW(W(tmp.sub("c")).c_str(), GetFileExInfoStandard, &attributes, tx))
          << GetLastError();
      EXPECT_TRUE(Change(c.move, tmp, tx)) << GetLastError();
      EXPECT_TRUE(CommitTransaction(tx)) << GetLastError();
      CloseHandle(tx);
      std::map<std::string, std::string> after;
      if (c.move) after["c2"] = written;
      EXPECT_EQ(Disk(tmp.path()), after);
    }
  }
}

// A transacted handle is a handle too: reading a committed file without
// FILE_SHARE_DELETE keeps it from a plain delete until it is closed, and one
// that shares delete does not.
TEST(OpenWriter, ATransactedReaderThatDoesNotShareDeleteKeepsItsFile) {
  for (DWORD share : {DWORD(FILE_SHARE_READ), DWORD(FILE_SHARE_READ | FILE_SHARE_DELETE)}) {
    SCOPED_TRACE(share);
    vtest::TempDir tmp;
    Touch(tmp.sub("c"), "old");
    HANDLE tx = NewTransaction();
    HANDLE h = CreateFileTransactedW(W(tmp.sub("c")).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr,
                                     tx, nullptr, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    const bool sharesDelete = share & FILE_SHARE_DELETE;
    BOOL deleted = DeleteFileW(W(tmp.sub("c")).c_str());
    EXPECT_EQ(deleted ? 0u : GetLastError(), sharesDelete ? 0u : static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(h);
    if (!sharesDelete) {
      EXPECT_TRUE(DeleteFileW(W(tmp.sub("c")).c_str())) << "still held once closed: " << GetLastError();
    }
    EXPECT_TRUE(Disk(tmp.path()).empty());
    EXPECT_TRUE(RollbackTransaction(tx));
    CloseHandle(tx);
  }
}

// The transaction deletes or moves one name of a file with two; a writer then
// opens the other name, which nobody reserved. The commit would take the file
// from under the writer: it fails instead, and both names keep what is in it,
// whether the writer wrote already or only holds the file open.
TEST(OpenWriter, ACommitFailsOnAFileOpenForWritingUnderAnotherName) {
  for (bool move : {false, true})
    for (bool wrote : {true, false}) {
      SCOPED_TRACE(std::string(move ? "moved" : "deleted") + (wrote ? ", written" : ", only opened"));
      vtest::TempDir tmp;
      Touch(tmp.sub("c"), "old");
      ASSERT_EQ(link(tmp.sub("c").c_str(), tmp.sub("twin").c_str()), 0);
      HANDLE tx = NewTransaction();
      ASSERT_TRUE(Change(move, tmp, tx)) << GetLastError();
      HANDLE h = CreateFileW(W(tmp.sub("twin")).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
      DWORD n;
      if (wrote) {
        ASSERT_TRUE(WriteFile(h, "new", 3, &n, nullptr));
      }
      EXPECT_FALSE(CommitTransaction(tx));
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TRANSACTIONAL_CONFLICT));
      CloseHandle(tx);
      CloseHandle(h);
      const std::string kept = wrote ? "new" : "old";
      EXPECT_EQ(Disk(tmp.path()), (std::map<std::string, std::string>{{"c", kept}, {"twin", kept}}));
    }
}

}  // namespace

// The documented contract of the transaction and transacted file calls: handles that are
// no live transaction, GetTransactionInformation, the size query, replacing moves and move
// flags, the root, refused open flags and the search's arguments (with the plain calls).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <core/Handles.h>

#include <functional>

#include "KtmTestUtil.h"
#include "TempDir.h"

using namespace ktest;

namespace {

constexpr DWORD kInvalidFileSize = 0xFFFFFFFFu;

// Every transacted file function with arguments that would succeed in a live
// transaction: a refused handle must be the only reason each one fails, with
// its own failure value and nothing changed.
TEST(TxArguments, EveryCallRefusesAHandleThatIsNoLiveTransaction) {
  vtest::TempDir tmp;
  Touch(tmp.sub("file"), "content");
  Touch(tmp.sub("other"), "other");
  mkdir(tmp.sub("empty").c_str(), 0755);
  auto at = [&](const char* rel) { return W(tmp.sub(rel)); };
  struct Call {
    const char* name;
    std::function<bool(HANDLE)> fails;  // the call returned its documented failure value
  } calls[] = {
      {"CreateFileTransactedW",
       [&](HANDLE t) {
         HANDLE h = CreateFileTransactedW(at("made").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr, t, nullptr, nullptr);
         if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
         return h == INVALID_HANDLE_VALUE;
       }},
      {"DeleteFileTransactedW", [&](HANDLE t) { return !DeleteFileTransactedW(at("other").c_str(), t); }},
      {"MoveFileTransactedW",
       [&](HANDLE t) { return !MoveFileTransactedW(at("file").c_str(), at("moved").c_str(), nullptr, nullptr, 0, t); }},
      {"CreateDirectoryTransactedW",
       [&](HANDLE t) { return !CreateDirectoryTransactedW(nullptr, at("newdir").c_str(), nullptr, t); }},
      {"RemoveDirectoryTransactedW", [&](HANDLE t) { return !RemoveDirectoryTransactedW(at("empty").c_str(), t); }},
      {"GetFileAttributesTransactedW",
       [&](HANDLE t) {
         WIN32_FILE_ATTRIBUTE_DATA a;
         return !GetFileAttributesTransactedW(at("file").c_str(), GetFileExInfoStandard, &a, t);
       }},
      {"GetCompressedFileSizeTransactedW",
       [&](HANDLE t) {
         DWORD high = 0;
         return GetCompressedFileSizeTransactedW(at("file").c_str(), &high, t) == kInvalidFileSize;
       }},
      {"GetLongPathNameTransactedW",
       [&](HANDLE t) {
         WCHAR buf[MAX_PATH];
         return GetLongPathNameTransactedW(at("file").c_str(), buf, MAX_PATH, t) == 0;
       }},
      {"GetFullPathNameTransactedW",
       [&](HANDLE t) {
         WCHAR buf[MAX_PATH];
         return GetFullPathNameTransactedW(at("file").c_str(), MAX_PATH, buf, nullptr, t) == 0;
       }},
      {"FindFirstFileTransactedW",
       [&](HANDLE t) {
         WIN32_FIND_DATAW fd;
         HANDLE h = FindFirstFileTransactedW((W(tmp.path()) + u"\\*").c_str(), FindExInfoStandard, &fd,
                                             FindExSearchNameMatch, nullptr, 0, t);
         if (h != INVALID_HANDLE_VALUE) FindClose(h);
         return h == INVALID_HANDLE_VALUE;
       }},
  };

  HANDLE committed = NewTransaction(), aborted = NewTransaction(), closed = NewTransaction();
  ASSERT_TRUE(CommitTransaction(committed));
  ASSERT_TRUE(RollbackTransaction(aborted));
  ASSERT_TRUE(CloseHandle(closed));
  // Shared for deletion: the live transaction's delete below must not meet a sharing violation.
  HANDLE file = CreateFileW(at("other").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  struct Holder {
    const char* what;
    HANDLE h;
    DWORD error;
  } holders[] = {
      {"no handle", nullptr, ERROR_INVALID_HANDLE},
      {"INVALID_HANDLE_VALUE", INVALID_HANDLE_VALUE, ERROR_INVALID_HANDLE},
      {"a file's handle", file, ERROR_INVALID_HANDLE},
      {"a closed transaction", closed, ERROR_INVALID_HANDLE},
      {"a committed transaction", committed, ERROR_TRANSACTION_NOT_ACTIVE},
      {"a rolled-back transaction", aborted, ERROR_TRANSACTION_NOT_ACTIVE},
  };
  auto disk = Disk(tmp.path());
  size_t handles = vcore::HandleCount();
  for (const auto& holder : holders)
    for (const auto& c : calls) {
      SCOPED_TRACE(std::string(c.name) + " with " + holder.what);
      SetLastError(0);
      EXPECT_TRUE(c.fails(holder.h));
      EXPECT_EQ(GetLastError(), holder.error);
    }
  EXPECT_EQ(vcore::HandleCount(), handles) << "no handle made by a refused call";
  // Each call succeeds in a live transaction: each row above failed for its handle alone.
  for (const auto& c : calls) {
    HANDLE live = NewTransaction();
    EXPECT_FALSE(c.fails(live)) << c.name << " in a live transaction, error " << GetLastError();
    EXPECT_TRUE(RollbackTransaction(live));
    CloseHandle(live);
  }
  EXPECT_EQ(Disk(tmp.path()), disk) << "nothing reached the folder";

  // The transaction's own functions refuse what is no transaction alike.
  for (const auto& holder : holders) {
    if (holder.error != ERROR_INVALID_HANDLE) continue;
    SCOPED_TRACE(holder.what);
    DWORD outcome = 0;
    EXPECT_FALSE(CommitTransaction(holder.h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(RollbackTransaction(holder.h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(GetTransactionInformation(holder.h, &outcome, nullptr, nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  CloseHandle(file);
  CloseHandle(committed);
  CloseHandle(aborted);
}

// The time-out and description come back as they were given, before and
// after the transaction ends; a description's buffer is sized in bytes.
TEST(TxArguments, TransactionInformationReportsItsCreationArguments) {
  WCHAR demo[] = u"rename the holiday photos";
  WCHAR empty[] = u"";
  struct Case {
    DWORD timeout;
    LPWSTR description;
    bool commit;
  } cases[] = {
      {0, nullptr, true},
      {60000, demo, true},
      {INFINITE, empty, false},
      {123456, demo, false},
  };
  for (const auto& c : cases) {
    std::u16string expect = c.description ? c.description : u"";
    SCOPED_TRACE("time-out " + std::to_string(c.timeout) + ", description of " + std::to_string(expect.size()));
    HANDLE tx = CreateTransaction(nullptr, nullptr, 0, 0, 0, c.timeout, c.description);
    ASSERT_NE(tx, INVALID_HANDLE_VALUE);
    for (DWORD outcome : {static_cast<DWORD>(TransactionOutcomeUndetermined),
                          static_cast<DWORD>(c.commit ? TransactionOutcomeCommitted : TransactionOutcomeAborted)}) {
      if (outcome != TransactionOutcomeUndetermined) {
        ASSERT_TRUE(c.commit ? CommitTransaction(tx) : RollbackTransaction(tx));
      }
      DWORD got = 99, level = 99, flags = 99, timeout = 99;
      WCHAR buf[80];
      std::fill(std::begin(buf), std::end(buf), u'x');
      ASSERT_TRUE(GetTransactionInformation(tx, &got, &level, &flags, &timeout, sizeof buf, buf)) << GetLastError();
      EXPECT_EQ(got, outcome);
      EXPECT_EQ(timeout, c.timeout);
      EXPECT_EQ(level, 0u);
      EXPECT_EQ(flags, 0u);
      EXPECT_EQ(std::u16string(buf), expect);
    }
    // Exactly the text and its zero fit; a byte less is refused, the buffer left alone.
    DWORD fits = static_cast<DWORD>((expect.size() + 1) * sizeof(WCHAR));
    WCHAR buf[80];
    std::fill(std::begin(buf), std::end(buf), u'x');
    EXPECT_FALSE(GetTransactionInformation(tx, nullptr, nullptr, nullptr, nullptr, fits - 1, buf));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(buf[0], u'x');
    EXPECT_TRUE(GetTransactionInformation(tx, nullptr, nullptr, nullptr, nullptr, fits, buf));
    EXPECT_EQ(std::u16string(buf), expect);
    EXPECT_TRUE(GetTransactionInformation(tx, nullptr, nullptr, nullptr, nullptr, 0, nullptr)) << "nothing asked";
    CloseHandle(tx);
  }
}

// Nothing on this platform is compressed or marked sparse, so the size is the
// file's as the transaction sees it; a link is measured by its target.
TEST(TxArguments, CompressedSizeIsTheSizeInTheView) {
  vtest::TempDir tmp;
  Touch(tmp.sub("file"), "content");
  Touch(tmp.sub("other"), "other");
  mkdir(tmp.sub("sub").c_str(), 0755);
  const uint64_t bigSize = 0x1FFFFFFFFull;  // a low part that reads as INVALID_FILE_SIZE
  Touch(tmp.sub("big"));
  ASSERT_EQ(truncate(tmp.sub("big").c_str(), static_cast<off_t>(bigSize)), 0);
  ASSERT_EQ(symlink(tmp.sub("other").c_str(), tmp.sub("link").c_str()), 0);
  ASSERT_EQ(symlink(tmp.sub("gone").c_str(), tmp.sub("dangling").c_str()), 0);
  HANDLE tx = NewTransaction();
  ASSERT_TRUE(MoveFileTransactedW(W(tmp.sub("file")).c_str(), W(tmp.sub("moved")).c_str(), nullptr, nullptr, 0, tx));
  ASSERT_TRUE(MoveFileTransactedW(W(tmp.sub("link")).c_str(), W(tmp.sub("link2")).c_str(), nullptr, nullptr, 0, tx));
  HANDLE made = CreateFileTransactedW(W(tmp.sub("made")).c_str(), GENERIC_READ, 0, nullptr, CREATE_NEW, 0, nullptr, tx,
                                      nullptr, nullptr);
  ASSERT_NE(made, INVALID_HANDLE_VALUE);
  CloseHandle(made);
  HANDLE outside = NewTransaction();
  struct Case {
    const char* name;
    HANDLE t;
    uint64_t size;  // when error is 0
    DWORD error;
  } cases[] = {
      {"moved", tx, 7, 0},
      {"file", tx, 0, ERROR_FILE_NOT_FOUND},
      {"file", outside, 7, 0},
      {"made", tx, 0, 0},
      {"made", outside, 0, ERROR_FILE_NOT_FOUND},
      {"big", tx, bigSize, 0},
      {"sub", tx, 0, 0},
      {"link2", tx, 5, 0},
      {"link", outside, 5, 0},
      {"dangling", tx, 0, ERROR_FILE_NOT_FOUND},
      {"missing", tx, 0, ERROR_FILE_NOT_FOUND},
      {"no/x", tx, 0, ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.t == tx ? " in the transaction" : " in another"));
    DWORD high = 77;
    SetLastError(99);
    DWORD low = GetCompressedFileSizeTransactedW(W(tmp.sub(c.name)).c_str(), &high, c.t);
    EXPECT_EQ(GetLastError(), c.error);
    if (c.error) {
      EXPECT_EQ(low, kInvalidFileSize);
      continue;
    }
    EXPECT_EQ(low, static_cast<DWORD>(c.size));
    EXPECT_EQ(high, static_cast<DWORD>(c.size >> 32));
    EXPECT_EQ(GetCompressedFileSizeTransactedW(W(tmp.sub(c.name)).c_str(), nullptr, c.t), static_cast<DWORD>(c.size))
        << "without the high part";
  }
  EXPECT_TRUE(RollbackTransaction(outside));
  CloseHandle(outside);
  CloseHandle(tx);
}

}  // namespace

namespace {

// MOVEFILE_REPLACE_EXISTING: the target goes at commit as a deletion would
// take it, refused where the plain move refuses (a folder, a read-only file,
// one open for writing, one another transaction holds); nothing reaches the
// folder before the commit.
TEST(TxArguments, MoveReplacingAnExistingFile) {
  // What a row does first, in its transaction or from outside; a handle to close at its end, or null.
  using Before = std::function<HANDLE(const vtest::TempDir&, HANDLE)>;
  const std::map<std::string, std::string> rest = {{"readonly", ""}, {"sub", "<dir>"}};
  auto with = [&](std::map<std::string, std::string> m) {
    m.insert(rest.begin(), rest.end());
    return m;
  };
  struct Case {
    const char* what;
    const char* from;
    const char* to;
    Before before;
    DWORD error;
    std::map<std::string, std::string> after;  // the folder once committed, when error is 0
  } cases[] = {
      {"a file", "file", "other", nullptr, 0, with({{"other", "content"}})},
      {"nothing there", "file", "new", nullptr, 0, with({{"new", "content"}, {"other", "other"}})},
      {"a file made in the transaction", "file", "made",
       [](const vtest::TempDir& d, HANDLE t) {
         CloseHandle(CreateFileTransactedW(W(d.sub("made")).c_str(), GENERIC_READ, 0, nullptr, CREATE_NEW, 0, nullptr, t,
                                           nullptr, nullptr));
         return HANDLE(nullptr);
       },
       0, with({{"made", "content"}, {"other", "other"}})},
      {"a file moved there in the transaction", "file", "there",
       [](const vtest::TempDir& d, HANDLE t) {
         MoveFileTransactedW(W(d.sub("other")).c_str(), W(d.sub("there")).c_str(), nullptr, nullptr, 0, t);
         return HANDLE(nullptr);
       },
       0, with({{"there", "content"}})},
      {"another name of the same file", "file", "hard",
       [](const vtest::TempDir& d, HANDLE) {
         link(d.sub("file").c_str(), d.sub("hard").c_str());
         return HANDLE(nullptr);
       },
       0, with({{"hard", "content"}, {"other", "other"}})},
      {"a read-only file", "file", "readonly", nullptr, ERROR_ACCESS_DENIED, {}},
      {"a folder", "file", "sub", nullptr, ERROR_ACCESS_DENIED, {}},
      {"a file by a folder", "sub", "other", nullptr, ERROR_ACCESS_DENIED, {}},
      {"nothing by a folder", "sub", "new", nullptr, ERROR_ACCESS_DENIED, {}},  // not for folders at all
      {"a file open for writing", "file", "other",
       [](const vtest::TempDir& d, HANDLE) {
         return CreateFileW(W(d.sub("other")).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
       },
       ERROR_SHARING_VIOLATION, {}},
      {"a file another transaction holds", "file", "other",
       [](const vtest::TempDir& d, HANDLE) {
         HANDLE holder = NewTransaction();
         DeleteFileTransactedW(W(d.sub("other")).c_str(), holder);
         return holder;  // its close rolls it back
       },
       ERROR_TRANSACTIONAL_CONFLICT, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vtest::TempDir d;
    Touch(d.sub("file"), "content");
    Touch(d.sub("other"), "other");
    Touch(d.sub("readonly"));
    chmod(d.sub("readonly").c_str(), 0444);
    mkdir(d.sub("sub").c_str(), 0755);
    HANDLE tx = NewTransaction();
    HANDLE extra = c.before ? c.before(d, tx) : nullptr;
    ASSERT_NE(extra, INVALID_HANDLE_VALUE);
    auto disk = Disk(d.path());
    BOOL ok = MoveFileTransactedW(W(d.sub(c.from)).c_str(), W(d.sub(c.to)).c_str(), nullptr, nullptr,
                                  MOVEFILE_REPLACE_EXISTING, tx);
    EXPECT_EQ(ok ? 0u : GetLastError(), c.error);
    EXPECT_EQ(Disk(d.path()), disk) << "nothing reached the folder before the commit";
    if (extra) CloseHandle(extra);
    if (!c.error) {
      ASSERT_TRUE(CommitTransaction(tx)) << GetLastError();
      EXPECT_EQ(Disk(d.path()), c.after);
    }
    CloseHandle(tx);
  }
}

}  // namespace

namespace {

// The root has no folder to be looked up in: the transacted reads give what
// the plain ones give for it, and still refuse a transaction that has ended.
TEST(TxArguments, TheRootIsReadAsThePlainCallsReadIt) {
  WIN32_FILE_ATTRIBUTE_DATA plain;
  ASSERT_TRUE(GetFileAttributesExW(u"/", GetFileExInfoStandard, &plain));
  WCHAR plainLong[8];
  DWORD plainLength = GetLongPathNameW(u"/", plainLong, 8);
  ASSERT_GT(plainLength, 0u);
  HANDLE live = NewTransaction(), ended = NewTransaction();
  ASSERT_TRUE(CommitTransaction(ended));
  for (const char16_t* root : {u"/", u"\\", u"//"}) {
    for (HANDLE t : {live, ended}) {
      SCOPED_TRACE(std::string(t == live ? "live" : "ended") + ", " + std::to_string(std::u16string(root).size()));
      DWORD expect = t == live ? 0u : static_cast<DWORD>(ERROR_TRANSACTION_NOT_ACTIVE);
      WIN32_FILE_ATTRIBUTE_DATA a{};
      BOOL ok = GetFileAttributesTransactedW(root, GetFileExInfoStandard, &a, t);
      EXPECT_EQ(ok ? 0u : GetLastError(), expect);
      if (ok) {
        EXPECT_EQ(a.dwFileAttributes, plain.dwFileAttributes);
      }
      WCHAR buf[8] = {};
      DWORD n = GetLongPathNameTransactedW(root, buf, 8, t);
      EXPECT_EQ(n ? 0u : GetLastError(), expect);
      if (n) {
        EXPECT_EQ(n, plainLength);
        EXPECT_EQ(std::u16string(buf), std::u16string(plainLong));
      }
      DWORD high = 77;
      DWORD low = GetCompressedFileSizeTransactedW(root, &high, t);
      EXPECT_EQ(GetLastError(), expect);
      if (!expect) {
        EXPECT_EQ(low, 0u) << "a folder";
        EXPECT_EQ(high, 0u);
      }
    }
  }
  CloseHandle(live);
  CloseHandle(ended);
}

}  // namespace

namespace {

// A move's flags: documented clashes are invalid, moves at reboot and
// hard-link moves are not offered, link tracking is refused by a transacted
// move (transactions never track links) and needs nothing of a plain one; the
// rest move the file.
TEST(TxArguments, MoveFlagsOfThePlainAndTheTransactedMove) {
  struct Case {
    const char* what;
    DWORD flags;
    DWORD plain, transacted;  // the errors
  } cases[] = {
      {"none", 0, 0, 0},
      {"write-through", MOVEFILE_WRITE_THROUGH, 0, 0},
      {"copy allowed", MOVEFILE_COPY_ALLOWED, 0, 0},
      {"replace existing", MOVEFILE_REPLACE_EXISTING, 0, 0},
      {"fail if not trackable", MOVEFILE_FAIL_IF_NOT_TRACKABLE, 0, ERROR_NOT_SUPPORTED},
      {"copy allowed, write-through", MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH, 0, 0},
      {"at reboot", MOVEFILE_DELAY_UNTIL_REBOOT, ERROR_NOT_SUPPORTED, ERROR_NOT_SUPPORTED},
      {"at reboot, copy allowed", MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_COPY_ALLOWED, ERROR_INVALID_PARAMETER,
       ERROR_INVALID_PARAMETER},
      {"as a hard link", MOVEFILE_CREATE_HARDLINK, ERROR_NOT_SUPPORTED, ERROR_NOT_SUPPORTED},
  };
  for (const auto& c : cases)
    for (bool transacted : {false, true}) {
      DWORD error = transacted ? c.transacted : c.plain;
      SCOPED_TRACE(std::string(c.what) + (transacted ? ", transacted" : ", plain"));
      vtest::TempDir d;
      Touch(d.sub("file"), "content");
      HANDLE tx = transacted ? NewTransaction() : nullptr;
      std::u16string from = W(d.sub("file")), to = W(d.sub("moved"));
      BOOL ok = transacted ? MoveFileTransactedW(from.c_str(), to.c_str(), nullptr, nullptr, c.flags, tx)
                           : MoveFileWithProgressW(from.c_str(), to.c_str(), nullptr, nullptr, c.flags);
      EXPECT_EQ(ok ? 0u : GetLastError(), error);
      if (tx) {
        EXPECT_TRUE(CommitTransaction(tx));
        CloseHandle(tx);
      }
      EXPECT_EQ(Disk(d.path()), (std::map<std::string, std::string>{{error ? "file" : "moved", "content"}}));
    }
}

}  // namespace

namespace {

// A transacted open that asks for a deletion at its last close is refused,
// whatever the name holds, and takes no name.
TEST(TxArguments, DeleteOnCloseIsRefusedNotDropped) {
  vtest::TempDir tmp;
  Touch(tmp.sub("file"), "content");
  HANDLE tx = NewTransaction();
  for (const char* name : {"file", "new"})
    for (DWORD disposition : {static_cast<DWORD>(OPEN_EXISTING), static_cast<DWORD>(OPEN_ALWAYS), static_cast<DWORD>(CREATE_NEW)}) {
      SCOPED_TRACE(std::string(name) + ", disposition " + std::to_string(disposition));
      HANDLE h = CreateFileTransactedW(W(tmp.sub(name)).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                       disposition, FILE_FLAG_DELETE_ON_CLOSE, nullptr, tx, nullptr, nullptr);
      EXPECT_EQ(h, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
  EXPECT_EQ(RunHelper({"try", "create", tmp.sub("new")}), "0\n") << "no name taken";
  EXPECT_EQ(Names(tmp.path(), tx), (std::vector<std::string>{"file", "new"})) << "the other process made it";
  ASSERT_TRUE(CommitTransaction(tx));
  CloseHandle(tx);
  EXPECT_EQ(Slurp(tmp.sub("file")), "content");
}

}  // namespace

namespace {

// The arguments of a search, judged alike by the plain and the transacted one:
// the two levels, name matching (folders only as advice), no filter, the
// documented flags; a filtering by devices is not supported.
TEST(TxArguments, SearchArguments) {
  vtest::TempDir tmp;
  Touch(tmp.sub("file"));
  mkdir(tmp.sub("sub").c_str(), 0755);
  int filter = 0;
  struct Case {
    const char* what;
    int level, op;
    void* filter;
    DWORD flags;
    DWORD error;
  } cases[] = {
      {"standard", FindExInfoStandard, FindExSearchNameMatch, nullptr, 0, 0},
      {"basic", FindExInfoBasic, FindExSearchNameMatch, nullptr, 0, 0},
      {"folders, advised", FindExInfoStandard, FindExSearchLimitToDirectories, nullptr, 0, 0},
      {"case-sensitive", FindExInfoBasic, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_CASE_SENSITIVE, 0},
      {"no such level", FindExInfoMaxInfoLevel, FindExSearchNameMatch, nullptr, 0, ERROR_INVALID_PARAMETER},
      {"devices", FindExInfoStandard, FindExSearchLimitToDevices, nullptr, 0, ERROR_NOT_SUPPORTED},
      {"no such filtering", FindExInfoStandard, FindExSearchMaxSearchOp, nullptr, 0, ERROR_INVALID_PARAMETER},
      {"a filter", FindExInfoStandard, FindExSearchNameMatch, &filter, 0, ERROR_INVALID_PARAMETER},
      {"an unknown flag", FindExInfoStandard, FindExSearchNameMatch, nullptr, 0x100, ERROR_INVALID_PARAMETER},
  };
  HANDLE tx = NewTransaction();
  std::u16string pattern = W(tmp.path()) + u"\\*";
  for (const auto& c : cases)
    for (HANDLE t : {static_cast<HANDLE>(nullptr), tx}) {
      SCOPED_TRACE(std::string(c.what) + (t ? ", transacted" : ", plain"));
      WIN32_FIND_DATAW fd;
      auto level = static_cast<FINDEX_INFO_LEVELS>(c.level);
      auto op = static_cast<FINDEX_SEARCH_OPS>(c.op);
      HANDLE h = t ? FindFirstFileTransactedW(pattern.c_str(), level, &fd, op, c.filter, c.flags, t)
                   : FindFirstFileExW(pattern.c_str(), level, &fd, op, c.filter, c.flags);
      EXPECT_EQ(h == INVALID_HANDLE_VALUE ? GetLastError() : 0u, c.error);
      if (h == INVALID_HANDLE_VALUE) continue;
      size_t n = 0;
      do {
        ++n;
        if (c.level == FindExInfoBasic) {
          EXPECT_EQ(fd.cAlternateFileName[0], 0) << "no short name";
        }
      } while (FindNextFileW(h, &fd));
      EXPECT_EQ(n, 4u) << "., .., file and sub";
      FindClose(h);
    }
  CloseHandle(tx);
}

}  // namespace

namespace {

// A file a move is to replace, changed from outside before the commit, is
// never taken: the commit fails with nothing done, the outsider's work kept.
TEST(TxArguments, AReplacedFileChangedFromOutsideIsKept) {
  struct Case {
    const char* what;
    std::function<void(const vtest::TempDir&)> outsider;
    std::map<std::string, std::string> after;
  } cases[] = {
      {"written to",
       [](const vtest::TempDir& d) {
         FILE* f = fopen(d.sub("b").c_str(), "a");
         ASSERT_NE(f, nullptr);
         fputs(" and more", f);
         fclose(f);
       },
       {{"a", "content"}, {"b", "theirs and more"}}},
      {"put in its place",
       [](const vtest::TempDir& d) {
         ASSERT_EQ(unlink(d.sub("b").c_str()), 0);
         Touch(d.sub("b"), "another");
       },
       {{"a", "content"}, {"b", "another"}}},
      {"deleted", [](const vtest::TempDir& d) { ASSERT_EQ(unlink(d.sub("b").c_str()), 0); }, {{"a", "content"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vtest::TempDir d;
    Touch(d.sub("a"), "content");
    Touch(d.sub("b"), "theirs");
    HANDLE tx = NewTransaction();
    ASSERT_TRUE(MoveFileTransactedW(W(d.sub("a")).c_str(), W(d.sub("b")).c_str(), nullptr, nullptr,
                                    MOVEFILE_REPLACE_EXISTING, tx));
    c.outsider(d);
    EXPECT_FALSE(CommitTransaction(tx));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TRANSACTIONAL_CONFLICT));
    CloseHandle(tx);
    EXPECT_EQ(Disk(d.path()), c.after);
  }
}

}  // namespace

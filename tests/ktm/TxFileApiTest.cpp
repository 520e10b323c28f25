// The transacted file functions: results and error codes as a table, the
// transacted search (same order, continued by FindNextFileW, no leaks), names
// Linux allows but Windows text cannot hold directly, and the number of syncs
// a commit costs.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <core/Handles.h>
#include <files/Sys.h>
#include <functional>

#include "KtmTestUtil.h"
#include "TempDir.h"

using namespace ktest;

namespace {

class TxFileApi : public ::testing::Test {
 protected:
  void SetUp() override {
    Touch(tmp.sub("file"), "content");
    Touch(tmp.sub("other"), "other");
    Touch(tmp.sub("readonly"));
    chmod(tmp.sub("readonly").c_str(), 0444);
    mkdir(tmp.sub("sub").c_str(), 0755);
    Touch(tmp.sub("sub/inner"));
    mkdir(tmp.sub("empty").c_str(), 0755);
    tx = NewTransaction();
    ASSERT_NE(tx, INVALID_HANDLE_VALUE);
  }
  void TearDown() override { CloseHandle(tx); }
  std::u16string P(const std::string& rel) { return W(tmp.path()) + u"\\" + W("/" + rel).substr(1); }
  DWORD Create(const std::string& rel, DWORD access, DWORD disposition) {
    HANDLE h = CreateFileTransactedW(P(rel).c_str(), access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                                     nullptr, tx, nullptr, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    DWORD e = GetLastError();
    CloseHandle(h);
    return e;
  }
  DWORD CreateReadOnly(const std::string& rel) {
    HANDLE h = CreateFileTransactedW(P(rel).c_str(), GENERIC_READ, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_READONLY,
                                     nullptr, tx, nullptr, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(h);
    return 0;
  }
  vtest::TempDir tmp;
  HANDLE tx = nullptr;
};

TEST_F(TxFileApi, ResultsAndErrorCodes) {
  struct Case {
    const char* what;
    std::function<DWORD()> call;  // 0 or the last error of the failure; CreateFile gives its last error
    DWORD expect;
  } cases[] = {
      {"create new", [&] { return Create("made", GENERIC_READ, OPEN_ALWAYS); }, 0},
      {"open existing", [&] { return Create("file", GENERIC_READ, OPEN_ALWAYS); }, 183},
      {"open made in the transaction", [&] { return Create("made", GENERIC_READ, OPEN_ALWAYS); }, 183},
      {"create new over existing", [&] { return Create("file", GENERIC_READ, CREATE_NEW); }, 80},
      {"open missing", [&] { return Create("missing", GENERIC_READ, OPEN_EXISTING); }, 2},
      {"folder missing", [&] { return Create("no/x", GENERIC_READ, OPEN_ALWAYS); }, 3},
      {"write access", [&] { return Create("file", GENERIC_WRITE, OPEN_EXISTING); }, 120},
      {"open a folder", [&] { return Create("sub", GENERIC_READ, OPEN_EXISTING); }, 5},
      {"move", [&] { return MoveFileTransactedW(P("file").c_str(), P("moved").c_str(), nullptr, nullptr, 0, tx) ? 0 : GetLastError(); }, 0},
      {"move from where it went", [&] { return MoveFileTransactedW(P("file").c_str(), P("x").c_str(), nullptr, nullptr, 0, tx) ? 0 : GetLastError(); }, 2},
      {"move onto itself", [&] { return MoveFileTransactedW(P("other").c_str(), P("other").c_str(), nullptr, nullptr, 0, tx) ? 0 : GetLastError(); }, 0},
      // The attributes of a new file are not kept for its commit: refused, never dropped.
      {"create read-only", [&] { return CreateReadOnly("ro-new"); }, 120},
      {"move onto existing", [&] { return MoveFileTransactedW(P("other").c_str(), P("moved").c_str(), nullptr, nullptr, 0, tx) ? 0 : GetLastError(); }, 183},
      {"move to missing folder", [&] { return MoveFileTransactedW(P("other").c_str(), P("no/x").c_str(), nullptr, nullptr, 0, tx) ? 0 : GetLastError(); }, 3},
      {"move missing to missing folder", [&] { return MoveFileTransactedW(P("missing").c_str(), P("no/x").c_str(), nullptr, nullptr, 0, tx) ? 0 : GetLastError(); }, 2},
      {"move replacing a folder", [&] { return MoveFileTransactedW(P("other").c_str(), P("sub").c_str(), nullptr, nullptr, MOVEFILE_REPLACE_EXISTING, tx) ? 0 : GetLastError(); }, 5},
      {"delete folder", [&] { return DeleteFileTransactedW(P("sub").c_str(), tx) ? 0 : GetLastError(); }, 5},
      {"delete read-only", [&] { return DeleteFileTransactedW(P("readonly").c_str(), tx) ? 0 : GetLastError(); }, 5},
      {"move read-only", [&] { return MoveFileTransactedW(P("readonly").c_str(), P("ro2").c_str(), nullptr, nullptr, 0, tx) ? 0 : GetLastError(); }, 0},
      {"delete read-only where it went", [&] { return DeleteFileTransactedW(P("ro2").c_str(), tx) ? 0 : GetLastError(); }, 5},
      {"delete missing", [&] { return DeleteFileTransactedW(P("missing").c_str(), tx) ? 0 : GetLastError(); }, 2},
      {"mkdir existing", [&] { return CreateDirectoryTransactedW(nullptr, P("sub").c_str(), nullptr, tx) ? 0 : GetLastError(); }, 183},
      {"mkdir new", [&] { return CreateDirectoryTransactedW(nullptr, P("newdir").c_str(), nullptr, tx) ? 0 : GetLastError(); }, 0},
      {"below a new folder", [&] { return Create("newdir/x", GENERIC_READ, OPEN_ALWAYS); }, 120},
      {"rmdir not empty", [&] { return RemoveDirectoryTransactedW(P("sub").c_str(), tx) ? 0 : GetLastError(); }, 145},
      {"rmdir a file", [&] { return RemoveDirectoryTransactedW(P("other").c_str(), tx) ? 0 : GetLastError(); }, 267},
      {"rmdir empty", [&] { return RemoveDirectoryTransactedW(P("empty").c_str(), tx) ? 0 : GetLastError(); }, 0},
      {"below a removed folder", [&] { return Create("empty/x", GENERIC_READ, OPEN_ALWAYS); }, 3},
      {"copy", [&] { return CopyFileTransactedW(P("other").c_str(), P("c").c_str(), nullptr, nullptr, nullptr, 0, tx) ? 0 : GetLastError(); }, 120},
      {"hard link", [&] { return CreateHardLinkTransactedW(P("h").c_str(), P("other").c_str(), nullptr, tx) ? 0 : GetLastError(); }, 120},
      {"set attributes", [&] { return SetFileAttributesTransactedW(P("other").c_str(), 0, tx) ? 0 : GetLastError(); }, 120},
      {"compressed size", [&] { return GetCompressedFileSizeTransactedW(P("other").c_str(), nullptr, tx) != 0xFFFFFFFFu ? 0 : GetLastError(); }, 0},
  };
  auto disk = Disk(tmp.path());
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.expect) << c.what;
  EXPECT_EQ(Disk(tmp.path()), disk) << "nothing reached the folder";
  EXPECT_EQ(Names(tmp.path(), tx), (std::vector<std::string>{"made", "moved", "newdir", "other", "ro2", "sub"}));
  ASSERT_TRUE(CommitTransaction(tx));
  auto after = Disk(tmp.path());
  EXPECT_EQ(after["moved"], "content");
  EXPECT_EQ(after["made"], "");
  EXPECT_EQ(after["newdir"], "<dir>");
  EXPECT_EQ(after.count("file") + after.count("empty"), 0u);
}

// Every change of a name first resolves its path, then refuses a name another
// live transaction holds, then a folder on the way that one takes away (6800),
// before it looks at what the name holds: each row gives its first error while
// the holder lives, and what the name itself gives once the holder is gone.
TEST_F(TxFileApi, AChangeIsRefusedFirstForItsPathThenForAnotherTransactionsHold) {
  struct Case {
    const char* op;
    const char* a;
    const char* b;  // the move's target
    DWORD held;     // while the holder lives
    DWORD free;     // once it has rolled back
  } cases[] = {
      {"delete", "no/x", "", 3, 3},
      {"delete", "other", "", 6800, 0},
      {"delete", "made", "", 6800, 2},
      {"delete", "sub/inner", "", 6800, 0},
      {"delete", "empty/x", "", 6800, 2},
      {"mkdir", "no/x", "", 3, 3},
      {"mkdir", "made", "", 6800, 0},
      {"mkdir", "other", "", 6800, 183},
      {"mkdir", "sub/new", "", 6800, 0},
      {"mkdir", "empty/new", "", 6800, 0},
      {"rmdir", "no/x", "", 3, 3},
      {"rmdir", "empty", "", 6800, 0},
      {"rmdir", "sub", "", 6800, 145},
      {"rmdir", "other", "", 6800, 267},
      {"rmdir", "made", "", 6800, 2},
      {"rmdir", "sub/x", "", 6800, 2},
      // A create takes the name only when it may make it, and the folder above only when it does.
      {"create", "no/x", "", 3, 3},
      {"create", "made", "", 6800, 0},
      {"create", "other", "", 6800, 183},
      {"create", "sub/new", "", 6800, 0},
      {"create", "sub/inner", "", 183, 183},
      {"open", "other", "", 0, 0},
      // A move checks both names, then the folders above both.
      {"move", "no/x", "x", 3, 3},
      {"move", "other", "o2", 6800, 0},
      {"move", "missing", "made", 6800, 2},
      {"move", "file", "made", 6800, 0},
      {"move", "sub/inner", "i2", 6800, 0},
      {"move", "file", "sub/f2", 6800, 0},
  };
  auto call = [&](const Case& c, HANDLE t) -> DWORD {
    std::u16string a = P(c.a);
    std::string op = c.op;
    if (op == "create" || op == "open") {
      HANDLE h = CreateFileTransactedW(a.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       op == "open" ? OPEN_EXISTING : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr, t,
                                       nullptr, nullptr);
      if (h == INVALID_HANDLE_VALUE) return GetLastError();
      DWORD e = GetLastError();
      CloseHandle(h);
      return e;
    }
    BOOL ok = FALSE;
    if (op == "delete") ok = DeleteFileTransactedW(a.c_str(), t);
    else if (op == "mkdir") ok = CreateDirectoryTransactedW(nullptr, a.c_str(), nullptr, t);
    else if (op == "rmdir") ok = RemoveDirectoryTransactedW(a.c_str(), t);
    else if (op == "move") ok = MoveFileTransactedW(a.c_str(), P(c.b).c_str(), nullptr, nullptr, 0, t);
    return ok ? 0 : GetLastError();
  };
  // The holder takes a name that has a file, one that has none, a folder with
  // a file inside (moved away) and an empty one (removed).
  ASSERT_TRUE(DeleteFileTransactedW(P("other").c_str(), tx));
  ASSERT_EQ(Create("made", GENERIC_READ, CREATE_NEW), 0u);
  ASSERT_TRUE(MoveFileTransactedW(P("sub").c_str(), P("sub2").c_str(), nullptr, nullptr, 0, tx));
  ASSERT_TRUE(RemoveDirectoryTransactedW(P("empty").c_str(), tx));
  auto disk = Disk(tmp.path());
  for (bool holding : {true, false}) {
    if (!holding) {
      ASSERT_TRUE(RollbackTransaction(tx));
    }
    for (const auto& c : cases) {
      HANDLE t = NewTransaction();
      EXPECT_EQ(call(c, t), holding ? c.held : c.free) << c.op << " " << c.a << (holding ? ", held" : ", free");
      CloseHandle(t);  // rolled back: each row starts from the same folder
    }
  }
  EXPECT_EQ(Disk(tmp.path()), disk) << "nothing reached the folder";
}

TEST_F(TxFileApi, AttributesAndPathNamesFollowTheView) {
  ASSERT_TRUE(MoveFileTransactedW(P("file").c_str(), P("moved").c_str(), nullptr, nullptr, 0, tx));
  ASSERT_EQ(Create("made", GENERIC_READ, OPEN_ALWAYS), 0u);
  WIN32_FILE_ATTRIBUTE_DATA a;
  ASSERT_TRUE(GetFileAttributesTransactedW(P("moved").c_str(), GetFileExInfoStandard, &a, tx));
  EXPECT_EQ(a.nFileSizeLow, 7u);
  ASSERT_TRUE(GetFileAttributesTransactedW(P("made").c_str(), GetFileExInfoStandard, &a, tx));
  EXPECT_EQ(a.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_FALSE(GetFileAttributesTransactedW(P("file").c_str(), GetFileExInfoStandard, &a, tx));
  EXPECT_EQ(GetLastError(), 2u);
  EXPECT_NE(GetFileAttributesW(P("file").c_str()), INVALID_FILE_ATTRIBUTES) << "still there outside";
  WCHAR buf[MAX_PATH];
  EXPECT_GT(GetLongPathNameTransactedW(P("moved").c_str(), buf, MAX_PATH, tx), 0u);
  EXPECT_EQ(GetLongPathNameTransactedW(P("file").c_str(), buf, MAX_PATH, tx), 0u);
  std::u16string expect = W(tmp.path()) + u"/x";
  EXPECT_EQ(GetFullPathNameTransactedW((W(tmp.path()) + u"\\sub\\..\\x").c_str(), MAX_PATH, buf, nullptr, tx), expect.size());
  EXPECT_EQ(std::u16string(buf), expect);
}

TEST_F(TxFileApi, SearchOrderMatchesThePlainSearchAndLeaksNothing) {
  for (const char* n : {"B", "a_", "A", "ab", "Z", ".x", "..x"}) Touch(tmp.sub(n));
  std::u16string pattern = W(tmp.path()) + u"\\*.*";
  auto list = [&](HANDLE t) {
    std::vector<std::u16string> out;
    WIN32_FIND_DATAW fd;
    HANDLE h = t ? FindFirstFileTransactedW(pattern.c_str(), FindExInfoStandard, &fd, FindExSearchNameMatch, nullptr, 0, t)
                 : FindFirstFileExW(pattern.c_str(), FindExInfoStandard, &fd, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) return out;
    do out.push_back(fd.cFileName);
    while (FindNextFileW(h, &fd));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    FindClose(h);
    return out;
  };
  auto plain = list(nullptr);
  ASSERT_GT(plain.size(), 2u);
  EXPECT_EQ(plain[0], u".");
  EXPECT_EQ(plain[1], u"..");
  EXPECT_EQ(list(tx), plain);
  ASSERT_EQ(Create("aa", GENERIC_READ, OPEN_ALWAYS), 0u);
  auto view = list(tx);
  auto it = std::find(view.begin(), view.end(), u"aa");
  ASSERT_NE(it, view.end());
  EXPECT_EQ(*(it - 1), u"A");
  EXPECT_EQ(*(it + 1), u"ab") << "a name of the transaction takes its place in the order";

  auto fds = [] {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (readdir(d)) ++n;
    closedir(d);
    return n;
  };
  int before = fds();
  size_t handles = vcore::HandleCount();
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(list(tx).size(), view.size());
  EXPECT_EQ(fds(), before);
  EXPECT_EQ(vcore::HandleCount(), handles);
  std::u16string missing = W(tmp.sub("missing")) + u"\\*.*";
  WIN32_FIND_DATAW fd;
  EXPECT_EQ(FindFirstFileTransactedW(missing.c_str(), FindExInfoStandard, &fd, FindExSearchNameMatch, nullptr, 0, tx),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), 3u);
}

// A link to a folder leads to a folder: opened as a file it is refused, as the
// plain open refuses it, also once the transaction has renamed the link.
TEST_F(TxFileApi, LinksToFoldersOpenOnlyAsFolders) {
  ASSERT_EQ(symlink(tmp.sub("sub").c_str(), tmp.sub("link").c_str()), 0);
  ASSERT_EQ(symlink(tmp.sub("empty").c_str(), tmp.sub("link2").c_str()), 0);
  ASSERT_TRUE(MoveFileTransactedW(P("link2").c_str(), P("renamed").c_str(), nullptr, nullptr, 0, tx));
  struct Case {
    const char* name;
    DWORD disposition, flags, expect;
  } cases[] = {
      {"link", OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, ERROR_ACCESS_DENIED},
      {"link", OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, ERROR_ACCESS_DENIED},
      {"link", OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, ERROR_SUCCESS},
      {"link", OPEN_ALWAYS, FILE_FLAG_BACKUP_SEMANTICS, ERROR_ALREADY_EXISTS},
      {"renamed", OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, ERROR_ACCESS_DENIED},
      {"renamed", OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, ERROR_ACCESS_DENIED},
      {"renamed", OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, ERROR_SUCCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.disposition == OPEN_ALWAYS ? ", OPEN_ALWAYS" : ", OPEN_EXISTING") +
                 (c.flags & FILE_FLAG_BACKUP_SEMANTICS ? ", backup semantics" : ""));
    HANDLE h = CreateFileTransactedW(P(c.name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, c.disposition, c.flags,
                                     nullptr, tx, nullptr, nullptr);
    DWORD e = GetLastError();
    EXPECT_EQ(h == INVALID_HANDLE_VALUE, c.expect == ERROR_ACCESS_DENIED);
    EXPECT_EQ(e, c.expect);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (std::string(c.name) == "link") {
      HANDLE plain = CreateFileW(P(c.name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, c.disposition, c.flags, nullptr);
      EXPECT_EQ(plain == INVALID_HANDLE_VALUE, h == INVALID_HANDLE_VALUE) << "as the plain open";
      if (plain != INVALID_HANDLE_VALUE) CloseHandle(plain);
    }
  }
}

// CREATE_ALWAYS refuses a read-only file whatever the access, as the plain open
// and Windows do (ERROR_ACCESS_DENIED), also one renamed in the transaction; the
// file keeps its contents through the commit.
TEST_F(TxFileApi, CreateAlwaysRefusesAReadOnlyFile) {
  Touch(tmp.sub("kept"), "kept");
  chmod(tmp.sub("kept").c_str(), 0444);
  ASSERT_TRUE(MoveFileTransactedW(P("kept").c_str(), P("kept2").c_str(), nullptr, nullptr, 0, tx));
  struct Case {
    const char* name;
    DWORD access;
  } cases[] = {{"readonly", GENERIC_READ}, {"readonly", 0}, {"kept2", GENERIC_READ}, {"kept2", 0}};
  for (const auto& c : cases) EXPECT_EQ(Create(c.name, c.access, CREATE_ALWAYS), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << c.name << ", access " << c.access;
  EXPECT_EQ(CreateFileW(P("readonly").c_str(), GENERIC_READ, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << "as the plain open";
  ASSERT_TRUE(CommitTransaction(tx));
  EXPECT_EQ(Slurp(tmp.sub("kept2")), "kept");
}

// A handle reads only with read access (FILE_READ_DATA, GENERIC_READ or
// GENERIC_ALL), as a plain one does: attributes or execute access read nothing.
// Execute access is not given to a transacted handle at all.
TEST_F(TxFileApi, OnlyReadAccessReads) {
  ASSERT_EQ(Create("made", GENERIC_READ, CREATE_NEW), 0u);
  struct Case {
    DWORD access;
    bool reads;
    bool txOpens;
  } cases[] = {{GENERIC_READ, true, true}, {0x0001u /* FILE_READ_DATA */, true, true},
               {0x0080u /* FILE_READ_ATTRIBUTES */, false, true}, {0x20000000u /* GENERIC_EXECUTE */, false, false},
               {0x0020u /* FILE_EXECUTE */, false, false}, {0, false, true}};
  for (const char* name : {"file", "made"})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name) + ", access " + std::to_string(c.access));
      HANDLE h = CreateFileTransactedW(P(name).c_str(), c.access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr, tx,
                                       nullptr, nullptr);
      char buf[16];
      DWORD n = 99;
      if (!c.txOpens) {
        EXPECT_EQ(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
      } else {
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(ReadFile(h, buf, sizeof buf, &n, nullptr) != FALSE, c.reads);
        if (c.reads) EXPECT_EQ(n, std::string(name) == "file" ? 7u : 0u);
        else EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        CloseHandle(h);
      }
      if (std::string(name) != "file") continue;
      HANDLE plain = CreateFileW(P(name).c_str(), c.access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(plain, INVALID_HANDLE_VALUE);
      EXPECT_EQ(ReadFile(plain, buf, sizeof buf, &n, nullptr) != FALSE, c.reads) << "as a plain handle";
      CloseHandle(plain);
    }
}

// A folder renamed inside the transaction: below its new name the transaction
// cannot work yet (120), below its old name nothing is found (3); at commit the
// folder moves with its contents.
TEST_F(TxFileApi, FoldersRenamedInsideTheTransaction) {
  ASSERT_TRUE(MoveFileTransactedW(P("sub").c_str(), P("sub2").c_str(), nullptr, nullptr, 0, tx));
  WIN32_FIND_DATAW fd;
  EXPECT_EQ(FindFirstFileTransactedW((P("sub2") + u"\\*").c_str(), FindExInfoStandard, &fd, FindExSearchNameMatch, nullptr, 0, tx),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
  EXPECT_EQ(Create("sub/inner", GENERIC_READ, OPEN_EXISTING), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(Names(tmp.sub("sub")), (std::vector<std::string>{"inner"})) << "unchanged outside";
  WIN32_FILE_ATTRIBUTE_DATA a;
  ASSERT_TRUE(GetFileAttributesTransactedW(P("sub2").c_str(), GetFileExInfoStandard, &a, tx));
  EXPECT_EQ(a.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  ASSERT_TRUE(CommitTransaction(tx));
  EXPECT_EQ(Names(tmp.sub("sub2")), (std::vector<std::string>{"inner"}));
  // A folder whose insides a transaction changed stays where it is in that transaction.
  HANDLE t2 = NewTransaction();
  ASSERT_TRUE(DeleteFileTransactedW((P("sub2") + u"\\inner").c_str(), t2));
  EXPECT_FALSE(MoveFileTransactedW(P("sub2").c_str(), P("sub3").c_str(), nullptr, nullptr, 0, t2));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
  EXPECT_FALSE(RemoveDirectoryTransactedW(P("sub2").c_str(), t2));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
  ASSERT_TRUE(CommitTransaction(t2));
  CloseHandle(t2);
  EXPECT_TRUE(Names(tmp.sub("sub2")).empty());
  EXPECT_EQ(Disk(tmp.path()).count("sub"), 0u);
}

// A backslash or bytes that are not UTF-8 in a Linux name: the listed name
// reaches that very file through the transacted calls, never a look-alike.
TEST_F(TxFileApi, UnusualNamesReachTheirOwnFile) {
  vtest::TempDir d;
  const std::string names[] = {"a\\b", "a", "b", "bad\xFF", "bad\xC3"};
  for (const auto& n : names) Touch(d.sub(n), "is " + n);
  std::u16string folder = W(d.path());
  std::vector<std::u16string> listed;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileTransactedW((folder + u"\\*.*").c_str(), FindExInfoStandard, &fd, FindExSearchNameMatch, nullptr, 0, tx);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  do listed.push_back(fd.cFileName);
  while (FindNextFileW(h, &fd));
  FindClose(h);
  ASSERT_EQ(listed.size(), 2 + std::size(names));
  for (size_t i = 2; i < listed.size(); ++i)
    ASSERT_TRUE(MoveFileTransactedW((folder + u"\\" + listed[i]).c_str(), (folder + u"\\" + listed[i] + u"~").c_str(),
                                    nullptr, nullptr, 0, tx));
  ASSERT_TRUE(CommitTransaction(tx));
  std::map<std::string, std::string> expect;
  for (const auto& n : names) expect[n + "~"] = "is " + n;
  EXPECT_EQ(Disk(d.path()), expect);
}

// The syncs of a commit do not grow with its size, for renames and for creations.
// Calls in one folder keep it open between them; a folder put in its place is
// the one the next call sees, and none stays open once the transactions end.
bool OpenHere(const std::string& dir) {
  DIR* d = opendir("/proc/self/fd");
  bool found = false;
  char target[4096];
  while (dirent* e = d ? readdir(d) : nullptr) {
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)).rfind(dir, 0) == 0) found = true;
  }
  if (d) closedir(d);
  return found;
}

TEST_F(TxFileApi, TheFolderOfTheLastCallIsLookedUpAgainEachTime) {
  const std::string d = tmp.sub("sub");
  WIN32_FILE_ATTRIBUTE_DATA data;
  auto Found = [&](const std::string& rel) {
    return GetFileAttributesTransactedW(P(rel).c_str(), GetFileExInfoStandard, &data, tx) != FALSE;
  };
  ASSERT_TRUE(Found("sub/inner"));
  ASSERT_EQ(rename(d.c_str(), tmp.sub("sub.old").c_str()), 0);
  ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  Touch(tmp.sub("sub/newer"));
  EXPECT_TRUE(Found("sub/newer"));
  EXPECT_FALSE(Found("sub/inner"));
  EXPECT_EQ(Create("sub/made", GENERIC_READ, CREATE_NEW), 0u);
  HANDLE second = NewTransaction();
  EXPECT_TRUE(CommitTransaction(tx));
  EXPECT_TRUE(OpenHere(tmp.path())) << "another transaction still lives";
  EXPECT_TRUE(RollbackTransaction(second));
  CloseHandle(second);
  EXPECT_FALSE(OpenHere(tmp.path()));
  EXPECT_EQ(vtest::SortedNames(d), (std::vector<std::string>{"made", "newer"}));
  EXPECT_EQ(vtest::SortedNames(tmp.sub("sub.old")), std::vector<std::string>{"inner"});
}

TEST(TxCommitCost, SyncsAreConstantInTheNumberOfChanges) {
  for (bool create : {false, true}) {
    SCOPED_TRACE(create ? "creations" : "renames");
    long syncs[2];
    int sizes[2] = {1, 1000};
    for (int k = 0; k < 2; ++k) {
      vtest::TempDir tmp;
      HANDLE tx = NewTransaction();
      for (int i = 0; i < sizes[k]; ++i) {
        std::string f = tmp.sub("f" + std::to_string(i));
        if (create) {
          HANDLE h = CreateFileTransactedW(W(f).c_str(), GENERIC_READ, 0, nullptr, CREATE_NEW, 0, nullptr, tx, nullptr, nullptr);
          ASSERT_NE(h, INVALID_HANDLE_VALUE);
          CloseHandle(h);
        } else {
          Touch(f);
          ASSERT_TRUE(MoveFileTransactedW(W(f).c_str(), W(f + "a").c_str(), nullptr, nullptr, 0, tx));
        }
      }
      vsys::ResetCounts();
      ASSERT_TRUE(CommitTransaction(tx));
      syncs[k] = vsys::Count(vsys::Call::Sync);
      CloseHandle(tx);
      EXPECT_EQ(Names(tmp.path()).size(), static_cast<size_t>(sizes[k]));
    }
    EXPECT_EQ(syncs[0], syncs[1]);
    EXPECT_LE(syncs[1], 4);
    EXPECT_GE(syncs[0], 3) << "the plan, the folder and the end mark are synced";
  }
}

}  // namespace

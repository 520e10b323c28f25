// The plain file functions: their results and Win32 error codes as a table,
// OPEN_ALWAYS semantics, never-replacing moves, and names that Linux allows
// but Windows text cannot hold directly.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>

#include <errno.h>
#include <fcntl.h>
#include <files/FileObject.h>
#include <files/Sys.h>
#include <core/Handles.h>

#include "FileTestUtil.h"
#include "TempDir.h"

using ftest::Find;
using ftest::Slurp;
using ftest::Touch;
using ftest::W;

namespace {

class FileApi : public ::testing::Test {
 protected:
  void SetUp() override {
    Touch(dir.sub("file"), "content");
    Touch(dir.sub("other"), "other");
    mkdir(dir.sub("sub").c_str(), 0755);
    Touch(dir.sub("sub/inner"));
    mkdir(dir.sub("empty").c_str(), 0755);
    Touch(dir.sub("readonly"));
    chmod(dir.sub("readonly").c_str(), 0444);
  }
  std::u16string P(const std::string& rel) { return W(dir.path()) + u"\\" + W("/" + rel).substr(1); }
  vtest::TempDir dir;
};

constexpr DWORD kWriteData = 0x0002, kAppendData = 0x0004;  // FILE_WRITE_DATA, FILE_APPEND_DATA

BOOL CreateAndClose(const std::u16string& p, DWORD access, DWORD disposition) {
  HANDLE h = CreateFileW(p.c_str(), access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FALSE;
  DWORD err = GetLastError();
  CloseHandle(h);
  SetLastError(err);
  return TRUE;
}

TEST_F(FileApi, ResultsAndErrorCodes) {
  struct Case {
    const char* what;
    std::function<BOOL()> call;
    BOOL ok;
    DWORD error;
  } cases[] = {
      {"CreateDirectory new", [&] { return CreateDirectoryW(P("newdir").c_str(), nullptr); }, TRUE, 0},
      {"CreateDirectory exists", [&] { return CreateDirectoryW(P("sub").c_str(), nullptr); }, FALSE, 183},
      {"CreateDirectory over file", [&] { return CreateDirectoryW(P("file").c_str(), nullptr); }, FALSE, 183},
      {"CreateDirectory parent missing", [&] { return CreateDirectoryW(P("no/dir").c_str(), nullptr); }, FALSE, 3},
      {"RemoveDirectory not empty", [&] { return RemoveDirectoryW(P("sub").c_str()); }, FALSE, 145},
      {"RemoveDirectory file", [&] { return RemoveDirectoryW(P("file").c_str()); }, FALSE, 267},
      {"RemoveDirectory missing", [&] { return RemoveDirectoryW(P("nothing").c_str()); }, FALSE, 2},
      {"RemoveDirectory empty", [&] { return RemoveDirectoryW(P("empty").c_str()); }, TRUE, 0},
      {"CreateFile CREATE_NEW exists", [&] { return CreateAndClose(P("file"), GENERIC_READ, CREATE_NEW); }, FALSE, 80},
      {"CreateFile OPEN_EXISTING missing", [&] { return CreateAndClose(P("nothing"), GENERIC_READ, OPEN_EXISTING); }, FALSE, 2},
      {"CreateFile folder missing", [&] { return CreateAndClose(P("no/file"), GENERIC_READ, OPEN_ALWAYS); }, FALSE, 3},
      {"CreateFile OPEN_ALWAYS exists", [&] { return CreateAndClose(P("file"), GENERIC_READ, OPEN_ALWAYS); }, TRUE, 183},
      {"CreateFile OPEN_ALWAYS new", [&] { return CreateAndClose(P("made"), GENERIC_READ, OPEN_ALWAYS); }, TRUE, 0},
      {"CreateFile a directory", [&] { return CreateAndClose(P("sub"), GENERIC_READ, OPEN_EXISTING); }, FALSE, 5},
      // Only GENERIC_WRITE itself may truncate.
      {"CreateFile TRUNCATE_EXISTING with FILE_WRITE_DATA", [&] { return CreateAndClose(P("file"), kWriteData, TRUNCATE_EXISTING); }, FALSE, 87},
      {"CreateFile TRUNCATE_EXISTING with FILE_APPEND_DATA", [&] { return CreateAndClose(P("file"), kWriteData | kAppendData, TRUNCATE_EXISTING); }, FALSE, 87},
      {"CreateFile bad disposition", [&] { return CreateAndClose(P("file"), GENERIC_READ, 9); }, FALSE, 87},
      {"CreateFile too long", [&] { return CreateAndClose(P(std::string(300, 'x')), GENERIC_READ, OPEN_ALWAYS); }, FALSE, 206},
      {"DeleteFile directory", [&] { return DeleteFileW(P("sub").c_str()); }, FALSE, 5},
      {"DeleteFile read-only", [&] { return DeleteFileW(P("readonly").c_str()); }, FALSE, 5},
      {"DeleteFile missing", [&] { return DeleteFileW(P("nothing").c_str()); }, FALSE, 2},
      {"DeleteFile folder missing", [&] { return DeleteFileW(P("no/file").c_str()); }, FALSE, 3},
      {"DeleteFile relative", [&] { return DeleteFileW(u"file"); }, FALSE, 3},
      {"Move onto existing", [&] { return MoveFileWithProgressW(P("file").c_str(), P("other").c_str(), nullptr, nullptr, 0); }, FALSE, 183},
      {"Move dir onto existing", [&] { return MoveFileWithProgressW(P("sub").c_str(), P("newdir").c_str(), nullptr, nullptr, 0); }, FALSE, 183},
      {"Move missing source", [&] { return MoveFileWithProgressW(P("nothing").c_str(), P("x").c_str(), nullptr, nullptr, 0); }, FALSE, 2},
      {"Move to missing folder", [&] { return MoveFileWithProgressW(P("other").c_str(), P("no/x").c_str(), nullptr, nullptr, 0); }, FALSE, 3},
      {"Move replacing a read-only file", [&] { return MoveFileExW(P("file").c_str(), P("readonly").c_str(), MOVEFILE_REPLACE_EXISTING); }, FALSE, 5},
      {"Move onto itself", [&] { return MoveFileW(P("other").c_str(), P("other").c_str()); }, TRUE, 0},
      {"Move onto itself by another path", [&] { return MoveFileW(P("other").c_str(), P("sub/../other").c_str()); }, TRUE, 0},
      {"Move a folder onto itself", [&] { return MoveFileExW(P("sub").c_str(), P("sub").c_str(), MOVEFILE_REPLACE_EXISTING); }, TRUE, 0},
      {"Move missing onto itself", [&] { return MoveFileW(P("nothing").c_str(), P("nothing").c_str()); }, FALSE, 2},
      {"Move at reboot", [&] { return MoveFileWithProgressW(P("other").c_str(), P("x").c_str(), nullptr, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT); }, FALSE, 50},
      {"GetFileAttributes missing", [&] { return GetFileAttributesW(P("nothing").c_str()) != INVALID_FILE_ATTRIBUTES; }, FALSE, 2},
      {"GetFileAttributes folder missing", [&] { return GetFileAttributesW(P("no/x").c_str()) != INVALID_FILE_ATTRIBUTES; }, FALSE, 3},
  };
  for (const auto& c : cases) {
    SetLastError(12345);
    BOOL r = c.call();
    EXPECT_EQ(!!r, !!c.ok) << c.what;
    if (c.error || c.ok) {
      EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
  }
  EXPECT_EQ(Slurp(dir.sub("file")), "content") << "OPEN_ALWAYS leaves an existing file as it was";
  EXPECT_EQ(Slurp(dir.sub("other")), "other") << "a move never replaces";
  EXPECT_EQ(Slurp(dir.sub("readonly")), "") << "a read-only file is never replaced";
  EXPECT_EQ(Slurp(dir.sub("made")), "");
  EXPECT_EQ(Slurp(dir.sub("sub/inner")), "") << "a folder moved onto itself keeps what it holds";
}

// The attributes a creation asks for are the file's, as GetFileAttributesW
// shows them: FILE_ATTRIBUTE_READONLY makes a read-only file (which the handle
// that made it may still write, and DeleteFileW refuses), also when CREATE_ALWAYS
// remakes an existing file; an open of an existing file ignores them.
TEST_F(FileApi, CreationAttributesMakeTheFileReadOnly) {
  struct Case {
    const char* what;
    const char* name;
    DWORD disposition, attributes;
    DWORD shown;          // GetFileAttributesW afterwards
    const char* content;  // after "w" was written at its start through the new handle
  } cases[] = {
      {"CREATE_NEW", "n1", CREATE_NEW, FILE_ATTRIBUTE_READONLY, 33, "w"},
      {"CREATE_ALWAYS, new", "n2", CREATE_ALWAYS, FILE_ATTRIBUTE_READONLY, 33, "w"},
      {"OPEN_ALWAYS, new", "n3", OPEN_ALWAYS, FILE_ATTRIBUTE_READONLY, 33, "w"},
      {"CREATE_ALWAYS over a file", "file", CREATE_ALWAYS, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE, 33, "w"},
      {"OPEN_ALWAYS of a file", "other", OPEN_ALWAYS, FILE_ATTRIBUTE_READONLY, 32, "wther"},
      {"CREATE_ALWAYS, normal", "n4", CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, 32, "w"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HANDLE h = CreateFileW(P(c.name).c_str(), GENERIC_WRITE, 0, nullptr, c.disposition, c.attributes, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(h, "w", 1, &n, nullptr)) << GetLastError();
    CloseHandle(h);
    EXPECT_EQ(GetFileAttributesW(P(c.name).c_str()), c.shown);
    EXPECT_EQ(Slurp(dir.sub(c.name)), c.content);
    bool readOnly = c.shown & FILE_ATTRIBUTE_READONLY;
    HANDLE again = CreateFileW(P(c.name).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(again == INVALID_HANDLE_VALUE, readOnly) << "opened for writing again";
    if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
    if (!readOnly) continue;
    EXPECT_FALSE(DeleteFileW(P(c.name).c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Slurp(dir.sub(c.name)), c.content);
  }
}

// System errors reach the caller as their Win32 codes (injected through the seam).
TEST_F(FileApi, SystemErrorsMapToWin32Codes) {
  struct Case {
    vsys::Call call;
    int err;
    DWORD code;
  } cases[] = {
      {vsys::Call::Open, ENOSPC, ERROR_DISK_FULL},       {vsys::Call::Open, EMFILE, ERROR_TOO_MANY_OPEN_FILES},
      {vsys::Call::Open, EACCES, ERROR_ACCESS_DENIED},   {vsys::Call::Open, EPERM, ERROR_ACCESS_DENIED},
      {vsys::Call::Open, EROFS, ERROR_ACCESS_DENIED},    {vsys::Call::Open, ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
      {vsys::Call::Mkdir, ENOSPC, ERROR_DISK_FULL},      {vsys::Call::Rename, EXDEV, ERROR_NOT_SAME_DEVICE},
      {vsys::Call::Unlink, EBUSY, ERROR_BUSY},
  };
  for (const auto& c : cases) {
    vsys::Arm(c.call, 1, c.err);
    BOOL ok;
    switch (c.call) {
      case vsys::Call::Open: ok = CreateAndClose(P("new"), GENERIC_READ, CREATE_NEW); break;
      case vsys::Call::Mkdir: ok = CreateDirectoryW(P("d").c_str(), nullptr); break;
      case vsys::Call::Rename: ok = MoveFileWithProgressW(P("file").c_str(), P("f2").c_str(), nullptr, nullptr, 0); break;
      default: ok = DeleteFileW(P("other").c_str()); break;
    }
    vsys::Disarm();
    EXPECT_FALSE(ok) << c.err;
    EXPECT_EQ(GetLastError(), c.code) << c.err;
  }
  EXPECT_EQ(Slurp(dir.sub("new")), "<missing>");
}

TEST_F(FileApi, MoveRenamesAndReplacesOnlyWhenAsked) {
  ASSERT_TRUE(MoveFileWithProgressW(P("file").c_str(), P("renamed").c_str(), nullptr, nullptr, 0));
  EXPECT_EQ(Slurp(dir.sub("renamed")), "content");
  EXPECT_EQ(Slurp(dir.sub("file")), "<missing>");
  ASSERT_TRUE(MoveFileWithProgressW(P("renamed").c_str(), P("other").c_str(), nullptr, nullptr, MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(Slurp(dir.sub("other")), "content");
  ASSERT_TRUE(MoveFileWithProgressW(P("sub").c_str(), P("sub2").c_str(), nullptr, nullptr, 0));
  EXPECT_EQ(GetFileAttributesW(P("sub2").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
}

// Where the file system has no RENAME_NOREPLACE a move links the new name and
// unlinks the old one; when the unlink fails, the move fails as a whole and the
// file keeps only its old name.
TEST_F(FileApi, FailedMoveWithoutRenameFlagsLeavesNoSecondName) {
  struct Restore {
    ~Restore() {
      const char* v = getenv("VARNEL_SYS_NO_RENAME_FLAGS");
      vsys::SimulateNoRenameFlags(v && *v == '1');
    }
  } restore;
  vsys::SimulateNoRenameFlags(true);
  vsys::Arm(vsys::Call::Unlink, 1, EBUSY);
  BOOL ok = MoveFileWithProgressW(P("file").c_str(), P("renamed").c_str(), nullptr, nullptr, 0);
  DWORD err = GetLastError();
  vsys::Disarm();
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, static_cast<DWORD>(ERROR_BUSY));
  EXPECT_EQ(Slurp(dir.sub("file")), "content");
  EXPECT_EQ(Slurp(dir.sub("renamed")), "<missing>");
  // And the same move succeeds once nothing is in its way.
  ASSERT_TRUE(MoveFileWithProgressW(P("file").c_str(), P("renamed").c_str(), nullptr, nullptr, 0));
  EXPECT_EQ(Slurp(dir.sub("renamed")), "content");
  EXPECT_EQ(Slurp(dir.sub("file")), "<missing>");
}

TEST_F(FileApi, ReadAndWriteThroughHandles) {
  HANDLE h = CreateFileW(P("file").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buf[32];
  DWORD n = 0;
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "content");
  EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(CloseHandle(h));
  h = CreateFileW(P("w").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(WriteFile(h, "abc", 3, &n, nullptr));
  CloseHandle(h);
  EXPECT_EQ(Slurp(dir.sub("w")), "abc");
}

// Names with a backslash or bytes that are not UTF-8 are listed, and the listed
// name reaches that very file, never its look-alike.
TEST_F(FileApi, UnusualLinuxNamesReachTheirOwnFile) {
  vtest::TempDir d;
  const std::string names[] = {"a\\b", "a", "b", "bad\xFF", "bad\xC3", "\xEF\x81\x9C"};
  for (const auto& n : names) Touch(d.sub(n), "is " + n);
  std::u16string folder = W(d.path());
  auto listed = Find(folder + u"\\*.*");
  ASSERT_EQ(listed.size(), 2 + std::size(names));
  for (size_t i = 2; i < listed.size(); ++i) {
    std::u16string path = folder + u"\\" + listed[i];
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "opened, not created";
    char buf[64];
    DWORD n = 0;
    ReadFile(h, buf, sizeof buf, &n, nullptr);
    CloseHandle(h);
    std::string bytes;
    ASSERT_TRUE(vfiles::MapName(listed[i], &bytes));
    EXPECT_EQ(std::string(buf, n), "is " + bytes);
  }
  // Renaming "a\b" by its listed name moves that file, not "a" nor "b".
  std::u16string backslashName = vfiles::NameFromPosix("a\\b");
  ASSERT_TRUE(MoveFileWithProgressW((folder + u"\\" + backslashName).c_str(), (folder + u"\\" + backslashName + u"z").c_str(),
                                    nullptr, nullptr, 0));
  EXPECT_EQ(Slurp(d.sub("a\\bz")), "is a\\b");
  EXPECT_EQ(Slurp(d.sub("a")), "is a");
  ASSERT_TRUE(DeleteFileW((folder + u"\\" + vfiles::NameFromPosix("bad\xFF")).c_str()));
  EXPECT_EQ(Slurp(d.sub("bad\xFF")), "<missing>");
  EXPECT_EQ(Slurp(d.sub("bad\xC3")), "is bad\xC3");
}

TEST_F(FileApi, FullAndLongPathNames) {
  WCHAR buf[MAX_PATH];
  LPWSTR part = nullptr;
  std::u16string in = W(dir.path()) + u"\\sub\\..\\file";
  DWORD n = GetFullPathNameW(in.c_str(), MAX_PATH, buf, &part);
  std::u16string expect = W(dir.path()) + u"/file";
  EXPECT_EQ(std::u16string(buf, n), expect);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(std::u16string(part), u"file");
  EXPECT_EQ(GetFullPathNameW(in.c_str(), 3, buf, nullptr), expect.size() + 1) << "size needed";
  EXPECT_EQ(GetLongPathNameW(in.c_str(), buf, MAX_PATH), expect.size());
  EXPECT_EQ(GetLongPathNameW(P("nothing").c_str(), buf, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// Flags of CreateFileW that change what happens to the file: write-through
// writes reach the disk with each WriteFile; a deletion at the last close is
// refused before anything is opened or made, never ignored.
TEST_F(FileApi, CreateFlagsAreHonouredOrRefused) {
  struct Case {
    const char* name;
    DWORD access, disposition, flags;
    DWORD error;
    bool writesThrough;
  } cases[] = {
      {"file", GENERIC_WRITE, OPEN_EXISTING, FILE_FLAG_WRITE_THROUGH, 0, true},
      {"made", GENERIC_READ | GENERIC_WRITE, CREATE_NEW, FILE_FLAG_WRITE_THROUGH, 0, true},
      {"other", GENERIC_WRITE, OPEN_EXISTING, 0, 0, false},
      {"file", GENERIC_READ, OPEN_EXISTING, FILE_FLAG_WRITE_THROUGH, 0, false},  // nothing to write
      {"file", GENERIC_READ, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, ERROR_CALL_NOT_IMPLEMENTED, false},
      {"gone", GENERIC_READ | GENERIC_WRITE, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, ERROR_CALL_NOT_IMPLEMENTED, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", flags " + std::to_string(c.flags));
    HANDLE h = CreateFileW(P(c.name).c_str(), c.access, FILE_SHARE_READ, nullptr, c.disposition, c.flags, nullptr);
    if (c.error) {
      EXPECT_EQ(h, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), c.error);
      continue;
    }
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    auto f = vcore::LookupHandleAs<vfiles::FileObject>(h);
    ASSERT_TRUE(f);
    EXPECT_EQ((fcntl(f->fd(), F_GETFL) & O_DSYNC) == O_DSYNC, c.writesThrough);
    CloseHandle(h);
  }
  EXPECT_EQ(Slurp(dir.sub("file")), "content") << "a refused open changes nothing";
  EXPECT_EQ(Slurp(dir.sub("gone")), "<missing>");
}

// The file part is the last name of the full path, and there is none when the
// name given ends in a separator (a folder's name), which the full path keeps.
TEST_F(FileApi, FullPathNamesAndTheirFilePart) {
  const std::u16string d = W(dir.path());
  struct Case {
    std::u16string in, full, part;  // part empty: lpFilePart receives zero
  } cases[] = {
      {d + u"\\sub\\..\\file", d + u"/file", u"file"},
      {d + u"\\sub", d + u"/sub", u"sub"},
      {d + u"\\sub\\", d + u"/sub/", u""},
      {d + u"/sub/", d + u"/sub/", u""},
      {d + u"\\sub\\.", d + u"/sub", u"sub"},
      {d + u"\\nothing\\", d + u"/nothing/", u""},
      {u"/", u"/", u""},
      {u"\\", u"/", u""},
  };
  for (const auto& c : cases) {
    WCHAR buf[MAX_PATH];
    LPWSTR part = buf;
    DWORD n = GetFullPathNameW(c.in.c_str(), MAX_PATH, buf, &part);
    EXPECT_EQ(std::u16string(buf, n), c.full);
    EXPECT_EQ(part ? std::u16string(part) : u"", c.part);
    if (!c.part.empty()) {
      EXPECT_EQ(part + c.part.size(), buf + n) << "within lpBuffer, at its end";
    }
    EXPECT_EQ(GetFullPathNameW(c.in.c_str(), n, buf, nullptr), n + 1) << "the size needed, with the zero";
  }
}

}  // namespace

namespace {

// A read-only file cannot be opened for writing, by any disposition that opens
// it, even for a user whom Linux lets write through the mode bits; it keeps its
// content.
TEST(FileApiReadOnly, IsNeverOpenedForWriting) {
  vtest::TempDir dir;
  const std::string path = dir.sub("readonly");
  Touch(path, "kept");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  const std::u16string p = W(path);
  struct Case {
    const char* what;
    DWORD access, disposition;
  } cases[] = {
      {"OPEN_EXISTING", GENERIC_WRITE, OPEN_EXISTING},
      {"OPEN_ALWAYS", GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS},
      {"CREATE_ALWAYS", GENERIC_WRITE, CREATE_ALWAYS},
      {"TRUNCATE_EXISTING", GENERIC_WRITE, TRUNCATE_EXISTING},
      // CREATE_ALWAYS truncates whatever the access asked for.
      {"CREATE_ALWAYS for reading", GENERIC_READ, CREATE_ALWAYS},
      {"CREATE_ALWAYS for no data access", 0, CREATE_ALWAYS},
  };
  for (const auto& c : cases) {
    // Each case starts from the content, so a truncation shows in its own row.
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    Touch(path, "kept");
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    HANDLE h = CreateFileW(p.c_str(), c.access, 0, nullptr, c.disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD err = GetLastError();
    EXPECT_EQ(h, INVALID_HANDLE_VALUE) << c.what;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    else EXPECT_EQ(err, static_cast<DWORD>(ERROR_ACCESS_DENIED)) << c.what;
    EXPECT_EQ(Slurp(path), "kept") << c.what;
  }
  // Reading it is fine, and CREATE_NEW still says that it exists.
  HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_EQ(CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
}

}  // namespace

namespace {

// A FIFO among the files (made by anyone with mkfifo) is opened without waiting
// for a peer: an open that blocks would hang the caller's user-interface thread.
TEST(FileApiFifo, OpensWithoutWaitingForAPeer) {
  vtest::TempDir dir;
  const std::string path = dir.sub("File0000");
  ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
  const std::u16string p = W(path);
  struct Case {
    const char* what;
    DWORD access, disposition;
  } cases[] = {
      {"read, OPEN_ALWAYS", GENERIC_READ, OPEN_ALWAYS},
      {"read, OPEN_EXISTING", GENERIC_READ, OPEN_EXISTING},
      {"write, OPEN_EXISTING", GENERIC_WRITE, OPEN_EXISTING},
  };
  for (const auto& c : cases) {
    auto opened = std::async(std::launch::async, [&] {
      return CreateFileW(p.c_str(), c.access, FILE_SHARE_READ, nullptr, c.disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    });
    if (opened.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << c.what << ": CreateFileW still waits for the other end of the FIFO";
      // Give it a peer, so that the call returns and the test can end.
      int peer = ::open(path.c_str(), (c.access & GENERIC_WRITE ? O_RDONLY : O_WRONLY) | O_NONBLOCK);
      HANDLE h = opened.get();
      if (peer >= 0) ::close(peer);
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
      continue;
    }
    HANDLE h = opened.get();
    if (h != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(h)) << c.what;
    }
  }
}

}  // namespace

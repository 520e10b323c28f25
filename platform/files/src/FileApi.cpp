// CreateFileW, ReadFile, WriteFile, DeleteFileW, the attribute queries and the
// path-name functions on POSIX. Writers honour live transactions' reservations.
#include <errno.h>
#include <fcntl.h>
#include <fileapi.h>
#include <string.h>
#include <winbase.h>

#include <memory>

#include <files/Errors.h>
#include <files/FileObject.h>
#include <files/Guard.h>
#include <files/PathMap.h>
#include <files/Search.h>
#include <files/Sys.h>
#include <files/WriterMark.h>

using namespace vfiles;

namespace {

// Copies s with its terminating zero when it fits; returns the length without the
// zero, or the size needed with it.
DWORD CopyOut(const std::u16string& s, LPWSTR buf, DWORD size) {
  if (!buf || size < s.size() + 1) return static_cast<DWORD>(s.size() + 1);
  memcpy(buf, s.data(), s.size() * sizeof(char16_t));
  buf[s.size()] = 0;
  return static_cast<DWORD>(s.size());
}

// The last steps of a plain open, on the open descriptor: an existing file
// remade read-only loses its write bits, and a handle that writes marks its
// file, so that no transaction deletes or moves it away from under the handle;
// so does a reader that does not share delete access, as Windows refuses then.
// On failure fd is closed (and a file made by this open removed again): 0 or the error.
// regular: the open file, as just looked at, is a regular file.
DWORD FinishOpen(int fd, const std::string& path, bool regular, bool makeReadOnly, bool wr, bool rd,
                 bool sharesDelete, bool created) {
  int err = 0;
  struct stat st;
  if (makeReadOnly && (vsys::Fstat(fd, &st) != 0 || vsys::Fchmod(fd, st.st_mode & 07555) != 0)) err = errno;
  if (!err && wr) err = MarkOpenForWriting(fd, rd);
  if (!err && rd && !wr && !sharesDelete && regular) err = MarkNotSharingDelete(fd);
  if (!err) return 0;
  vsys::Close(fd);
  if (created) vsys::UnlinkAt(AT_FDCWD, path.c_str(), 0);
  return ErrnoToWin32(err);
}

// The folder whose commits can change what path names ("/" for the root itself).
std::string ParentOf(const std::string& path) {
  std::string dir, name;
  return SplitParent(path, &dir, &name) ? dir : path;
}

}  // namespace

HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                          DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
  std::string path;
  if (!lpFileName) return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  if (DWORD e = MapPath(lpFileName, &path)) return Fail(e, INVALID_HANDLE_VALUE);
  if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING)
    return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  // Deleting at the last close would unlink whatever holds the name by then, an
  // outsider's file too: refused, never faked by ignoring the flag.
  if (dwFlagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) return Fail(ERROR_CALL_NOT_IMPLEMENTED, INVALID_HANDLE_VALUE);
  bool rd = dwDesiredAccess & vfiles::kReadAccess, wr = dwDesiredAccess & vfiles::kWriteAccess;
  // Windows truncates only for a caller that asked for GENERIC_WRITE itself.
  if (dwCreationDisposition == TRUNCATE_EXISTING && !(dwDesiredAccess & GENERIC_WRITE))
    return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  // O_NONBLOCK: opening a FIFO or a device, which Windows folders never hold, must
  // not wait for its other end; regular files and folders ignore the flag.
  int access = (wr ? (rd ? O_RDWR : O_WRONLY) : O_RDONLY) | O_NONBLOCK;
  // Write-through: each write is on the disk when WriteFile returns.
  if (wr && (dwFlagsAndAttributes & FILE_FLAG_WRITE_THROUGH)) access |= O_DSYNC;
  bool mayCreate = dwCreationDisposition == CREATE_NEW || dwCreationDisposition == CREATE_ALWAYS ||
                   dwCreationDisposition == OPEN_ALWAYS;
  // A file made (or, by CREATE_ALWAYS, remade) read-only has no write bits, as
  // GetFileAttributesW shows it; the handle that makes it may still write.
  bool readOnly = dwFlagsAndAttributes & FILE_ATTRIBUTE_READONLY;
  mode_t createMode = readOnly ? 0444 : 0666;

  SharedHold hold;
  if (DWORD e = hold.error()) return Fail(e, INVALID_HANDLE_VALUE);
  if ((wr && dwCreationDisposition != CREATE_NEW) || dwCreationDisposition == CREATE_ALWAYS) {
    // The mode bits are what Windows shows as FILE_ATTRIBUTE_READONLY, and a user
    // whom Linux lets write through them (root) must not write or truncate either;
    // CREATE_ALWAYS truncates whatever access was asked for.
    struct stat cur;
    if (vsys::FstatAt(AT_FDCWD, path.c_str(), &cur, 0) == 0 && S_ISREG(cur.st_mode) && !(cur.st_mode & S_IWUSR))
      return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
  }
  // Whatever can change a file's data or attributes keeps off a name a live
  // transaction holds, as creating, moving and deleting it do.
  std::string dir, name;
  if ((mayCreate || (dwDesiredAccess & vfiles::kModifyAccess)) && SplitParent(path, &dir, &name))
    if (DWORD c = CheckReserved(dir, name)) return Fail(c, INVALID_HANDLE_VALUE);

  int fd = -1;
  bool existed = false, created = false;
  for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
    switch (dwCreationDisposition) {
      case CREATE_NEW:
        fd = vsys::Open(path.c_str(), access | O_CREAT | O_EXCL, createMode);
        if (fd < 0 && errno == EEXIST) return Fail(ERROR_FILE_EXISTS, INVALID_HANDLE_VALUE);
        created = fd >= 0;
        break;
      case OPEN_EXISTING:
        fd = vsys::Open(path.c_str(), access);
        break;
      case TRUNCATE_EXISTING:
        fd = vsys::Open(path.c_str(), access | O_TRUNC);
        break;
      case CREATE_ALWAYS:
      case OPEN_ALWAYS: {
        int extra = dwCreationDisposition == CREATE_ALWAYS ? O_TRUNC : 0;
        fd = vsys::Open(path.c_str(), access | extra);
        if (fd >= 0) { existed = true; break; }
        if (errno != ENOENT) break;
        fd = vsys::Open(path.c_str(), access | O_CREAT | O_EXCL, createMode);
        if (fd < 0 && errno == EEXIST) continue;  // someone made it meanwhile: open it
        created = fd >= 0;
        break;
      }
    }
    if (fd < 0) break;
  }
  if (fd < 0) return FailWith(errno, path, INVALID_HANDLE_VALUE);
  struct stat st;
  const bool looked = vsys::Fstat(fd, &st) == 0;
  if (looked && S_ISDIR(st.st_mode) && !(dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS)) {
    vsys::Close(fd);
    return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
  }
  if (DWORD e = FinishOpen(fd, path, looked && S_ISREG(st.st_mode),
                           existed && dwCreationDisposition == CREATE_ALWAYS && readOnly, wr, rd,
                           dwShareMode & FILE_SHARE_DELETE, created))
    return Fail(e, INVALID_HANDLE_VALUE);
  HANDLE h = vcore::InsertHandle(std::make_shared<FileObject>(fd, rd, wr));
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD n, LPDWORD lpRead, void* lpOverlapped) {
  auto f = vcore::LookupHandleAs<FileObject>(hFile);
  if (lpRead) *lpRead = 0;
  if (!f) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (lpOverlapped || (!lpBuffer && n)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (!f->readable()) return Fail(ERROR_ACCESS_DENIED, FALSE);
  if (f->fd() < 0) return TRUE;  // a file that exists only in its transaction is empty
  ssize_t r;
  do r = vsys::Read(f->fd(), lpBuffer, n);
  while (r < 0 && errno == EINTR);
  if (r < 0) return Fail(ErrnoToWin32(errno), FALSE);
  if (lpRead) *lpRead = static_cast<DWORD>(r);
  return TRUE;
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD n, LPDWORD lpWritten, void* lpOverlapped) {
  auto f = vcore::LookupHandleAs<FileObject>(hFile);
  if (lpWritten) *lpWritten = 0;
  if (!f) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (lpOverlapped || (!lpBuffer && n)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (!f->writable() || f->fd() < 0) return Fail(ERROR_ACCESS_DENIED, FALSE);
  const char* p = static_cast<const char*>(lpBuffer);
  DWORD done = 0;
  while (done < n) {
    ssize_t w = vsys::Write(f->fd(), p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      if (lpWritten) *lpWritten = done;
      return Fail(ErrnoToWin32(errno), FALSE);
    }
    done += static_cast<DWORD>(w);
  }
  if (lpWritten) *lpWritten = done;
  return TRUE;
}

BOOL WINAPI DeleteFileW(LPCWSTR lpFileName) {
  std::string path, dir, name;
  if (!lpFileName) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (DWORD e = MapPath(lpFileName, &path)) return Fail(e, FALSE);
  if (!SplitParent(path, &dir, &name)) return Fail(ERROR_ACCESS_DENIED, FALSE);
  SharedHold hold;
  if (DWORD e = hold.error()) return Fail(e, FALSE);
  if (DWORD c = CheckReserved(dir, name)) return Fail(c, FALSE);
  struct stat st;
  if (vsys::FstatAt(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return FailWith(errno, path, FALSE);
  // A folder is refused, and so is a read-only file, as Windows does.
  if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED, FALSE);
  // Unlinked under a platform handle, what it writes afterwards would be lost;
  // a reader that does not share delete access forbids it too.
  if (HeldAgainstDelete(AT_FDCWD, path, &st)) return Fail(ERROR_SHARING_VIOLATION, FALSE);
  if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR)) return Fail(ERROR_ACCESS_DENIED, FALSE);
  if (vsys::UnlinkAt(AT_FDCWD, path.c_str(), 0) != 0) return FailWith(errno, path, FALSE);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(lpFileName, GetFileExInfoStandard, &data)) return INVALID_FILE_ATTRIBUTES;
  return data.dwFileAttributes;
}

BOOL WINAPI GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
  std::string path;
  if (!lpFileName || !info || level != GetFileExInfoStandard) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (DWORD e = MapPath(lpFileName, &path)) return Fail(e, FALSE);
  struct stat st;
  int err = 0;
  // Never between the steps of a commit.
  DWORD e = ReadUnchanged(ParentOf(path), [&]() -> DWORD {
    err = vsys::FstatAt(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ? errno : 0;
    return 0;
  });
  if (e) return Fail(e, FALSE);
  if (err) return FailWith(err, path, FALSE);
  WIN32_FIND_DATAW fd;
  FillFindData(st, u"", &fd);
  AttributeDataFrom(fd, static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD WINAPI GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart) {
  std::string path;
  if (!lpFileName) return Fail(ERROR_INVALID_PARAMETER, 0);
  if (DWORD e = MapPath(lpFileName, &path)) return Fail(e, 0);
  std::u16string full = PathFromPosix(path);
  // A name ending in a separator is a folder's: it keeps the separator, and has no file part.
  std::u16string_view in = lpFileName;
  if (!in.empty() && (in.back() == u'\\' || in.back() == u'/') && full.back() != u'/') full += u'/';
  DWORD r = CopyOut(full, lpBuffer, nBufferLength);
  if (lpFilePart && r == full.size()) {
    size_t slash = full.rfind(u'/');
    *lpFilePart = slash + 1 < full.size() ? lpBuffer + slash + 1 : nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return r;
}

DWORD WINAPI GetLongPathNameW(LPCWSTR lpszShortPath, LPWSTR lpszLongPath, DWORD cchBuffer) {
  std::string path;
  if (!lpszShortPath) return Fail(ERROR_INVALID_PARAMETER, 0);
  if (DWORD e = MapPath(lpszShortPath, &path)) return Fail(e, 0);
  struct stat st;
  int err = 0;
  DWORD e = ReadUnchanged(ParentOf(path), [&]() -> DWORD {
    err = vsys::FstatAt(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ? errno : 0;
    return 0;
  });
  if (e) return Fail(e, 0);
  if (err) return FailWith(err, path, 0);
  SetLastError(ERROR_SUCCESS);
  return CopyOut(PathFromPosix(path), lpszLongPath, cchBuffer);
}

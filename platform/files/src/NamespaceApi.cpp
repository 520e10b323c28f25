// CreateDirectoryW, RemoveDirectoryW and the MoveFile family on POSIX. A move
// without MOVEFILE_REPLACE_EXISTING never replaces a target (files/Rename.h).
#include <errno.h>
#include <fcntl.h>
#include <fileapi.h>
#include <winbase.h>

#include <files/Errors.h>
#include <files/Guard.h>
#include <files/PathMap.h>
#include <files/Rename.h>
#include <files/Sys.h>
#include <files/WriterMark.h>

using namespace vfiles;

namespace {

void SyncFolder(const std::string& dir) {
  int fd = vsys::Open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  vsys::Fsync(fd);
  vsys::Close(fd);
}

// Whether the folder paths a and b name one folder (a link or an alias may lead there).
bool SameFolder(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa, sb;
  return vsys::FstatAt(AT_FDCWD, a.c_str(), &sa, 0) == 0 && vsys::FstatAt(AT_FDCWD, b.c_str(), &sb, 0) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

BOOL WINAPI CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES) {
  std::string path, dir, name;
  if (!lpPathName) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (DWORD e = MapPath(lpPathName, &path)) return Fail(e, FALSE);
  if (!SplitParent(path, &dir, &name)) return Fail(ERROR_ALREADY_EXISTS, FALSE);
  SharedHold hold;
  if (DWORD e = hold.error()) return Fail(e, FALSE);
  if (DWORD c = CheckReserved(dir, name)) return Fail(c, FALSE);
  if (vsys::MkdirAt(AT_FDCWD, path.c_str(), 0777) != 0) {
    int err = errno;
    return Fail(err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrnoToWin32(err), FALSE);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI RemoveDirectoryW(LPCWSTR lpPathName) {
  std::string path, dir, name;
  if (!lpPathName) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (DWORD e = MapPath(lpPathName, &path)) return Fail(e, FALSE);
  if (!SplitParent(path, &dir, &name)) return Fail(ERROR_ACCESS_DENIED, FALSE);
  SharedHold hold;
  if (DWORD e = hold.error()) return Fail(e, FALSE);
  if (DWORD c = CheckReserved(dir, name)) return Fail(c, FALSE);
  // A live transaction's new entries are in the folder for it: not empty, as on Windows.
  if (DWORD c = CheckReservedInside(path))
    return Fail(c == ERROR_TRANSACTIONAL_CONFLICT ? ERROR_DIR_NOT_EMPTY : c, FALSE);
  if (vsys::UnlinkAt(AT_FDCWD, path.c_str(), AT_REMOVEDIR) != 0) {
    int err = errno;
    if (err == ENOTEMPTY || err == EEXIST) return Fail(ERROR_DIR_NOT_EMPTY, FALSE);
    if (err == ENOTDIR) {
      struct stat st;
      if (vsys::FstatAt(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return Fail(ERROR_DIRECTORY, FALSE);
    }
    return FailWith(err, path, FALSE);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI MoveFileWithProgressW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, LPPROGRESS_ROUTINE, LPVOID,
                                  DWORD dwFlags) {
  std::string from, to, fromDir, fromName, toDir, toName;
  if (!lpExistingFileName || !lpNewFileName) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (DWORD e = CheckMoveFlags(dwFlags, false)) return Fail(e, FALSE);
  if (DWORD e = MapPath(lpExistingFileName, &from)) return Fail(e, FALSE);
  if (DWORD e = MapPath(lpNewFileName, &to)) return Fail(e, FALSE);
  if (!SplitParent(from, &fromDir, &fromName) || !SplitParent(to, &toDir, &toName))
    return Fail(ERROR_ACCESS_DENIED, FALSE);
  SharedHold hold;
  if (DWORD e = hold.error()) return Fail(e, FALSE);
  if (DWORD c = CheckReserved(fromDir, fromName)) return Fail(c, FALSE);
  if (DWORD c = CheckReserved(toDir, toName)) return Fail(c, FALSE);
  struct stat src;
  if (vsys::FstatAt(AT_FDCWD, from.c_str(), &src, AT_SYMLINK_NOFOLLOW) != 0) return FailWith(errno, from, FALSE);
  // A move onto itself changes nothing, and Windows reports it done.
  if (fromName == toName && SameFolder(fromDir, toDir)) return SetLastError(ERROR_SUCCESS), TRUE;
  // A folder holding names that a live transaction touched, at any depth, stays
  // where that transaction's commit will look for them.
  if (DWORD c = CheckReservedBelow(src))
    return Fail(c == ERROR_TRANSACTIONAL_CONFLICT ? ERROR_CANT_BREAK_TRANSACTIONAL_DEPENDENCY : c, FALSE);
  // Moved away from under a platform handle that writes it, or replaced while it
  // writes, the file would no longer be where its writer's work is looked for;
  // a reader that does not share delete access forbids both too.
  if (HeldAgainstDelete(AT_FDCWD, from, &src)) return Fail(ERROR_SHARING_VIOLATION, FALSE);
  int r;
  if (dwFlags & MOVEFILE_REPLACE_EXISTING) {
    // Windows replaces neither a folder nor a read-only file (rename(2) would replace both).
    struct stat dst;
    bool exists = vsys::FstatAt(AT_FDCWD, to.c_str(), &dst, AT_SYMLINK_NOFOLLOW) == 0 &&
                  !(dst.st_dev == src.st_dev && dst.st_ino == src.st_ino);
    if (exists && (S_ISDIR(dst.st_mode) || S_ISDIR(src.st_mode) || (!S_ISLNK(dst.st_mode) && !(dst.st_mode & S_IWUSR))))
      return Fail(ERROR_ACCESS_DENIED, FALSE);
    if (exists && HeldAgainstDelete(AT_FDCWD, to, &dst)) return Fail(ERROR_SHARING_VIOLATION, FALSE);
    r = vsys::RenameAt2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0);
  } else {
    r = RenameNoReplace(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
  }
  if (r != 0) {
    int err = errno;
    if (err == EEXIST || err == ENOTEMPTY) return Fail(ERROR_ALREADY_EXISTS, FALSE);
    if (err == ENOENT || err == ENOTDIR) return Fail(ERROR_PATH_NOT_FOUND, FALSE);  // the source exists
    return Fail(ErrnoToWin32(err), FALSE);
  }
  if (dwFlags & MOVEFILE_WRITE_THROUGH) {
    SyncFolder(toDir);
    if (fromDir != toDir) SyncFolder(fromDir);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
  return MoveFileWithProgressW(lpExistingFileName, lpNewFileName, nullptr, nullptr, dwFlags);
}

BOOL WINAPI MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) {
  return MoveFileWithProgressW(lpExistingFileName, lpNewFileName, nullptr, nullptr, 0);
}

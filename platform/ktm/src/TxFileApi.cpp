// The transacted file functions of Kernel32. Changes are recorded as rows of
// the store and reach the folders only at commit; reads see the view.
#include <errno.h>
#include <fcntl.h>
#include <fileapi.h>
#include <string.h>
#include <time.h>
#include <winbase.h>

#include <memory>

#include <files/Errors.h>
#include <files/FileObject.h>
#include <files/PathMap.h>
#include <files/Rename.h>
#include <files/Search.h>
#include <files/Sys.h>
#include <files/WriterMark.h>

#include "Identity.h"
#include "Store.h"
#include "TransactionObject.h"
#include "View.h"

using namespace vktm;
using vfiles::Fail;

namespace {

int64_t NowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The row for p, ready to change (a fresh one when the name had none).
Row RowFor(const Place& p, int64_t txn) {
  if (p.hasRow) return p.row;
  Row r;
  r.txn = txn;
  r.dirkey = p.dirkey;
  r.dirpath = p.dirpath;
  r.name = p.name;
  return r;
}

// Stores r. A row that no longer changes anything stays as the name's
// reservation: a touched name is held until the transaction ends.
bool Save(Store& s, Row* r) { return s.PutRow(r); }

// Removes what the view holds at p from the view.
bool RemoveFromView(Store& s, const Place& p, int64_t txn) {
  Row r = RowFor(p, txn);
  if (p.what == What::Real) RecordHidden(p.dirfd, p.name, p.st, p.birth, &r);
  r.newKind = kNothing;
  r.newDir = false;
  return Save(s, &r);
}

// Whether the committed file at p is open for writing through a plain handle:
// the commit would take it from under the writer.
bool OpenForWriting(const Place& p) {
  return p.what == What::Real && vfiles::OpenForWritingElsewhere(p.dirfd, p.name, &p.st);
}

// The same, or open through a platform handle that does not share delete
// access: Windows refuses to delete or move such a file (ERROR_SHARING_VIOLATION).
bool HeldAgainstDelete(const Place& p) {
  return p.what == What::Real && vfiles::HeldAgainstDelete(p.dirfd, p.name, &p.st);
}

// A result that cannot be kept: a handle is closed again.
void Discard(HANDLE h) {
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}
void Discard(BOOL) {}
void Discard(DWORD) {}

// Runs body under the exclusive hold with the transaction checked; the rows it
// changes are kept only when it succeeds, so a failed call leaves no half change.
template <typename F>
auto Transacted(HANDLE h, F body, decltype(body(int64_t())) failure) {
  int64_t id;
  if (DWORD e = ActiveTransaction(h, &id)) return Fail(e, failure);
  Store& s = Store::Get();
  Store::Hold hold(s, true, false);
  // Checked again under the hold: another process may have ended it meanwhile (its time-out).
  if (DWORD e = ActiveTransaction(h, &id)) return Fail(e, failure);
  if (!hold.ok()) return Fail(hold.error(), failure);
  if (DWORD e = s.BeginCall(id)) return Fail(e, failure);
  auto result = body(id);
  DWORD err = GetLastError();
  bool ok = result != failure;
  if (!s.EndCall(ok) && ok) {
    Discard(result);
    return Fail(ERROR_RM_NOT_ACTIVE, failure);
  }
  SetLastError(err);
  return result;
}

// The opening of a change of one name: its path resolved, then the name held by
// another live transaction, then a folder on the way that another one takes away.
// 0 or the first of these errors, in that order.
DWORD PlaceToChange(Store& s, int64_t id, LPCWSTR name, Place* p) {
  if (DWORD e = ResolvePlace(s, id, name, p)) return e;
  if (DWORD c = s.Conflict(id, p->dirkey, p->name)) return c;
  return s.ConflictAbove(id, p->dirpath);
}

// The root has no folder to be looked up in and no transaction changes it:
// it is read as the plain functions read it, once the transaction is checked.
bool IsRoot(LPCWSTR name) {
  std::string path;
  return name && vfiles::MapPath(name, &path) == 0 && path == "/";
}

// A committed entry without write permission, as the plain calls read the
// read-only attribute (a link never is one), also one the transaction moved.
bool ReadOnly(const Place& p) {
  return (p.what == What::Real || p.what == What::Moved) && !S_ISLNK(p.st.st_mode) && !(p.st.st_mode & S_IWUSR);
}

// Where an entry the transaction moved still is on disk, until its commit.
bool MovedFrom(Store& s, const Place& p, std::string* path) {
  Row src;
  if (!s.RowById(p.row.srcRow, &src)) return false;
  *path = (src.dirpath == "/" ? "" : src.dirpath) + "/" + src.name;
  return true;
}

DWORD CopyOut(const std::u16string& s, LPWSTR buf, DWORD size) {
  if (!buf || size < s.size() + 1) return static_cast<DWORD>(s.size() + 1);
  memcpy(buf, s.data(), s.size() * sizeof(char16_t));
  buf[s.size()] = 0;
  return static_cast<DWORD>(s.size());
}

}  // namespace

HANDLE WINAPI FindFirstFileTransactedW(LPCWSTR lpFileName, FINDEX_INFO_LEVELS fInfoLevelId, LPVOID lpFindFileData,
                                       FINDEX_SEARCH_OPS fSearchOp, LPVOID lpSearchFilter, DWORD dwAdditionalFlags,
                                       HANDLE hTransaction) {
  if (DWORD e = vfiles::CheckSearchArguments(fInfoLevelId, fSearchOp, lpSearchFilter, dwAdditionalFlags))
    return Fail(e, INVALID_HANDLE_VALUE);
  if (!lpFindFileData) return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  std::string dir;
  std::u16string pattern;
  if (DWORD e = vfiles::ParseSearchPattern(lpFileName, &dir, &pattern)) return Fail(e, INVALID_HANDLE_VALUE);
  int64_t id;
  if (DWORD e = ActiveTransaction(hTransaction, &id)) return Fail(e, INVALID_HANDLE_VALUE);
  vfiles::FindList entries;
  Store& s = Store::Get();
  // A journal met once: its entries are put back and the folder read again.
  for (int pass = 0; pass < 2; ++pass) {
    bool journal = false;
    // As plain readers do: a cut-off commit is completed first, and no lock is held while the folder is read.
    DWORD e = vfiles::ReadUnchanged(dir, [&]() -> DWORD {
      entries = vfiles::FindList();
      journal = false;
      Store::Look look(s);
      int fd;
      std::string key;
      dev_t dev;
      if (DWORD e = ResolveFolder(s, id, dir, &fd, &key, &dev)) return e;
      DWORD e = ListView(s, id, fd, key, &entries, &journal);
      if (!e) vfiles::AddDotEntries(fd, dir, &entries);
      vsys::Close(fd);
      return e;
    });
    if (e) return Fail(e, INVALID_HANDLE_VALUE);
    if (!journal || pass == 1 || !s.SetAsideFound(dir)) break;
  }
  return vfiles::FinishSearch(std::move(entries), pattern, static_cast<WIN32_FIND_DATAW*>(lpFindFileData),
                              dwAdditionalFlags);
}

HANDLE WINAPI CreateFileTransactedW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                                    DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE,
                                    HANDLE hTransaction, PUSHORT pusMiniVersion, PVOID lpExtendedParameter) {
  if (pusMiniVersion || lpExtendedParameter) return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING)
    return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  // Writing inside a transaction would need private copies of file contents.
  if (dwDesiredAccess & vfiles::kWriteAccess) return Fail(ERROR_CALL_NOT_IMPLEMENTED, INVALID_HANDLE_VALUE);
  // Documented: a transacted handle never has execute access.
  if (dwDesiredAccess & vfiles::kExecuteAccess) return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
  // A deletion at the last close is not recorded: refused rather than dropped.
  if (dwFlagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) return Fail(ERROR_CALL_NOT_IMPLEMENTED, INVALID_HANDLE_VALUE);
  if (dwCreationDisposition == TRUNCATE_EXISTING) return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  bool rd = dwDesiredAccess & vfiles::kReadAccess;
  return Transacted(hTransaction, [&](int64_t id) -> HANDLE {
    Store& s = Store::Get();
    Place p;
    if (DWORD e = ResolvePlace(s, id, lpFileName, &p)) return Fail(e, INVALID_HANDLE_VALUE);
    // A name another transaction holds is refused before anything else, as for plain writers.
    if (dwCreationDisposition != OPEN_EXISTING)
      if (DWORD c = s.Conflict(id, p.dirkey, p.name)) return Fail(c, INVALID_HANDLE_VALUE);
    if (p.what != What::None) {
      if (dwCreationDisposition == CREATE_NEW) return Fail(ERROR_FILE_EXISTS, INVALID_HANDLE_VALUE);
      if (p.isDir() && !(dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS)) return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
      // CREATE_ALWAYS would truncate: a read-only file is refused, as by the plain open.
      if (dwCreationDisposition == CREATE_ALWAYS && (p.what == What::Real || p.what == What::Moved) &&
          S_ISREG(p.st.st_mode) && !(p.st.st_mode & S_IWUSR))
        return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
      if (dwCreationDisposition == CREATE_ALWAYS && p.what != What::NewFile)
        return Fail(ERROR_CALL_NOT_IMPLEMENTED, INVALID_HANDLE_VALUE);  // would truncate committed contents
      int fd = -1;
      if (p.what == What::Real || p.what == What::Moved) {
        // A committed entry is opened in the folder just looked at, without walking its path again.
        std::string path = p.path;
        int at = p.dirfd;
        std::string name = p.name;
        if (p.what == What::Moved) {
          if (!MovedFrom(s, p, &path)) return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
          at = AT_FDCWD;
          name = path;
        }
        // O_NONBLOCK: a FIFO, or a link to one, must not hold the store waiting for a writer.
        fd = vsys::OpenAt(at, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | (p.isDir() ? O_DIRECTORY : 0));
        if (fd < 0 && errno == ELOOP) fd = vsys::OpenAt(at, name.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0) return vfiles::FailWith(errno, path, INVALID_HANDLE_VALUE);
        struct stat st;
        if (vsys::Fstat(fd, &st) != 0 || (!S_ISLNK(p.st.st_mode) && st.st_ino != p.st.st_ino)) {
          vsys::Close(fd);
          return Fail(ERROR_TRANSACTIONAL_CONFLICT, INVALID_HANDLE_VALUE);  // replaced from outside
        }
        // A link to a folder, followed: a folder, opened only as one.
        if (S_ISDIR(st.st_mode) && !(dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS)) {
          vsys::Close(fd);
          return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
        }
        // A reader that does not share delete access keeps the file from plain deletes and moves.
        if (rd && !(dwShareMode & FILE_SHARE_DELETE) && S_ISREG(st.st_mode))
          if (int e = vfiles::MarkNotSharingDelete(fd)) {
            vsys::Close(fd);
            return vfiles::FailWith(e, path, INVALID_HANDLE_VALUE);
          }
      }
      HANDLE h = vcore::InsertHandle(std::make_shared<vfiles::FileObject>(fd, rd, false));
      bool reports = dwCreationDisposition == OPEN_ALWAYS || dwCreationDisposition == CREATE_ALWAYS;
      SetLastError(reports ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
      return h;
    }
    if (dwCreationDisposition == OPEN_EXISTING) return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    // A new file's row keeps no attributes, so its commit would make it writable.
    if (dwFlagsAndAttributes & FILE_ATTRIBUTE_READONLY) return Fail(ERROR_CALL_NOT_IMPLEMENTED, INVALID_HANDLE_VALUE);
    if (DWORD c = s.ConflictAbove(id, p.dirpath)) return Fail(c, INVALID_HANDLE_VALUE);
    Row r = RowFor(p, id);
    r.newKind = kNewFile;
    r.newDir = false;
    r.ctimeNs = NowNs();
    if (!Save(s, &r)) return Fail(ERROR_RM_NOT_ACTIVE, INVALID_HANDLE_VALUE);
    HANDLE h = vcore::InsertHandle(std::make_shared<vfiles::FileObject>(-1, rd, false));
    SetLastError(ERROR_SUCCESS);
    return h;
  }, INVALID_HANDLE_VALUE);
}

BOOL WINAPI MoveFileTransactedW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, LPPROGRESS_ROUTINE, LPVOID,
                                DWORD dwFlags, HANDLE hTransaction) {
  if (!lpExistingFileName || !lpNewFileName) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (DWORD e = vfiles::CheckMoveFlags(dwFlags, true)) return Fail(e, FALSE);
  bool replace = dwFlags & MOVEFILE_REPLACE_EXISTING;
  return Transacted(hTransaction, [&](int64_t id) -> BOOL {
    Store& s = Store::Get();
    Place from, to;
    if (DWORD e = ResolvePlace(s, id, lpExistingFileName, &from)) return Fail(e, FALSE);
    if (DWORD c = s.Conflict(id, from.dirkey, from.name)) return Fail(c, FALSE);
    // A missing source is what is reported, wherever the target was to go, as by the plain move.
    if (DWORD e = ResolvePlace(s, id, lpNewFileName, &to))
      return Fail(from.what == What::None ? ERROR_FILE_NOT_FOUND : e, FALSE);
    if (DWORD c = s.Conflict(id, to.dirkey, to.name)) return Fail(c, FALSE);
    if (DWORD c = s.ConflictAbove(id, from.dirpath)) return Fail(c, FALSE);
    if (DWORD c = s.ConflictAbove(id, to.dirpath)) return Fail(c, FALSE);
    if (from.what == What::None) return Fail(ERROR_FILE_NOT_FOUND, FALSE);
    // Onto itself: nothing changes, and Windows reports it done.
    if (from.dirkey == to.dirkey && from.name == to.name) {
      SetLastError(ERROR_SUCCESS);
      return TRUE;
    }
    // MOVEFILE_REPLACE_EXISTING is documented as not for folders, whether or not the target exists.
    if (replace && (from.isDir() || to.isDir())) return Fail(ERROR_ACCESS_DENIED, FALSE);
    if (to.what != What::None) {
      if (!replace) return Fail(ERROR_ALREADY_EXISTS, FALSE);
      // As the plain move: a read-only file is not replaced.
      if (ReadOnly(to)) return Fail(ERROR_ACCESS_DENIED, FALSE);
    }
    if (HeldAgainstDelete(from)) return Fail(ERROR_SHARING_VIOLATION, FALSE);
    if (HeldAgainstDelete(to)) return Fail(ERROR_SHARING_VIOLATION, FALSE);  // the replaced file is taken away
    if (from.dev != to.dev) return Fail(ERROR_NOT_SAME_DEVICE, FALSE);
    if (from.isDir() && to.path.compare(0, from.path.size() + 1, from.path + "/") == 0)
      return Fail(ERROR_INVALID_PARAMETER, FALSE);  // into itself
    // A folder whose insides this transaction changed would carry its rows away.
    if (from.what == What::Real && from.isDir() && s.HasRowsBelow(id, from.path))
      return Fail(ERROR_CALL_NOT_IMPLEMENTED, FALSE);
    // Another live transaction's names inside would be taken from the path its commit places them at.
    if ((from.what == What::Real || from.what == What::Moved) && from.isDir() &&
        s.ConflictBelow(id, from.st.st_dev, from.st.st_ino))
      return Fail(ERROR_TRANSACTIONAL_CONFLICT, FALSE);

    Row src = RowFor(from, id);
    Row moving;
    if (from.what == What::Real) {
      RecordHidden(from.dirfd, from.name, from.st, from.birth, &src);
      if (!s.PutRow(&src)) return Fail(ERROR_RM_NOT_ACTIVE, FALSE);
      moving.newKind = kMoved;
      moving.srcRow = src.id;
      moving.srcIno = src.hideIno;
      moving.newDir = src.hideDir;
    } else {
      moving = src;  // what the transaction put there travels on
      src.newKind = kNothing;
      src.newDir = false;
      if (!Save(s, &src)) return Fail(ERROR_RM_NOT_ACTIVE, FALSE);
    }
    Row dst = RowFor(to, id);
    // What the target held goes as a deletion would take it; one the transaction made or moved there is simply dropped.
    if (to.what == What::Real) RecordHidden(to.dirfd, to.name, to.st, to.birth, &dst);
    dst.newKind = moving.newKind;
    dst.newDir = moving.newDir;
    dst.srcRow = moving.srcRow;
    dst.srcIno = moving.srcIno;
    dst.ctimeNs = moving.ctimeNs;
    if (dst.newKind == kMoved && dst.id == moving.srcRow && dst.hides && dst.hideIno == moving.srcIno) {
      dst.hides = false;  // back where it came from: nothing left to do at commit
      dst.newKind = kNothing;
    }
    if (!Save(s, &dst)) return Fail(ERROR_RM_NOT_ACTIVE, FALSE);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }, FALSE);
}

BOOL WINAPI DeleteFileTransactedW(LPCWSTR lpFileName, HANDLE hTransaction) {
  return Transacted(hTransaction, [&](int64_t id) -> BOOL {
    Store& s = Store::Get();
    Place p;
    if (DWORD e = PlaceToChange(s, id, lpFileName, &p)) return Fail(e, FALSE);
    if (p.what == What::None) return Fail(ERROR_FILE_NOT_FOUND, FALSE);
    if (p.isDir()) return Fail(ERROR_ACCESS_DENIED, FALSE);
    if (HeldAgainstDelete(p)) return Fail(ERROR_SHARING_VIOLATION, FALSE);
    // A read-only file is refused as the plain deletion does, also one moved in the transaction.
    if (ReadOnly(p)) return Fail(ERROR_ACCESS_DENIED, FALSE);
    if (!RemoveFromView(s, p, id)) return Fail(ERROR_RM_NOT_ACTIVE, FALSE);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }, FALSE);
}

BOOL WINAPI CreateDirectoryTransactedW(LPCWSTR lpTemplateDirectory, LPCWSTR lpNewDirectory, LPSECURITY_ATTRIBUTES,
                                       HANDLE hTransaction) {
  if (lpTemplateDirectory) return Fail(ERROR_CALL_NOT_IMPLEMENTED, FALSE);
  return Transacted(hTransaction, [&](int64_t id) -> BOOL {
    Store& s = Store::Get();
    Place p;
    if (DWORD e = PlaceToChange(s, id, lpNewDirectory, &p)) return Fail(e, FALSE);
    if (p.what != What::None) return Fail(ERROR_ALREADY_EXISTS, FALSE);
    Row r = RowFor(p, id);
    r.newKind = kNewDir;
    r.newDir = true;
    r.ctimeNs = NowNs();
    if (!Save(s, &r)) return Fail(ERROR_RM_NOT_ACTIVE, FALSE);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }, FALSE);
}

BOOL WINAPI RemoveDirectoryTransactedW(LPCWSTR lpPathName, HANDLE hTransaction) {
  return Transacted(hTransaction, [&](int64_t id) -> BOOL {
    Store& s = Store::Get();
    Place p;
    if (DWORD e = PlaceToChange(s, id, lpPathName, &p)) return Fail(e, FALSE);
    if (p.what == What::None) return Fail(ERROR_FILE_NOT_FOUND, FALSE);
    if (!p.isDir()) return Fail(ERROR_DIRECTORY, FALSE);
    if (p.what == What::Real && s.HasRowsBelow(id, p.path)) return Fail(ERROR_CALL_NOT_IMPLEMENTED, FALSE);
    if (p.what != What::NewDir) {
      // Empty as the transaction sees it.
      std::string path = p.path;
      if (p.what == What::Moved && !MovedFrom(s, p, &path)) return Fail(ERROR_FILE_NOT_FOUND, FALSE);
      int fd = vsys::Open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      if (fd < 0) return vfiles::FailWith(errno, path, FALSE);
      struct stat st;
      vsys::Fstat(fd, &st);
      vfiles::FindList inside;
      bool journal = false;  // what a cut-off commit left there is found by the commit's own look
      DWORD e = ListView(s, id, fd, DirKey(st.st_dev, st.st_ino), &inside, &journal);
      vsys::Close(fd);
      if (e) return Fail(e, FALSE);
      if (!inside.empty()) return Fail(ERROR_DIR_NOT_EMPTY, FALSE);
      // Another live transaction's entries are in it for that transaction.
      if (s.ConflictInside(id, DirKey(st.st_dev, st.st_ino))) return Fail(ERROR_DIR_NOT_EMPTY, FALSE);
    }
    if (!RemoveFromView(s, p, id)) return Fail(ERROR_RM_NOT_ACTIVE, FALSE);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }, FALSE);
}

BOOL WINAPI GetFileAttributesTransactedW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId,
                                         LPVOID lpFileInformation, HANDLE hTransaction) {
  if (fInfoLevelId != GetFileExInfoStandard || !lpFileInformation) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (IsRoot(lpFileName)) {
    int64_t id;
    if (DWORD e = ActiveTransaction(hTransaction, &id)) return Fail(e, FALSE);
    return GetFileAttributesExW(lpFileName, fInfoLevelId, lpFileInformation);
  }
  return Transacted(hTransaction, [&](int64_t id) -> BOOL {
    Place p;
    if (DWORD e = ResolvePlace(Store::Get(), id, lpFileName, &p)) return Fail(e, FALSE);
    if (p.what == What::None) return Fail(ERROR_FILE_NOT_FOUND, FALSE);
    // Documented: a file a plain handle holds open to modify it is a conflict for the transacted look.
    if (OpenForWriting(p)) return Fail(ERROR_TRANSACTIONAL_CONFLICT, FALSE);
    WIN32_FIND_DATAW fd;
    ViewFindData(p, &fd);
    vfiles::AttributeDataFrom(fd, static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(lpFileInformation));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }, FALSE);
}

DWORD WINAPI GetFullPathNameTransactedW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart,
                                        HANDLE hTransaction) {
  int64_t id;
  if (DWORD e = ActiveTransaction(hTransaction, &id)) return Fail(e, 0);
  return GetFullPathNameW(lpFileName, nBufferLength, lpBuffer, lpFilePart);  // lexical: the same in every view
}

DWORD WINAPI GetLongPathNameTransactedW(LPCWSTR lpszShortPath, LPWSTR lpszLongPath, DWORD cchBuffer,
                                        HANDLE hTransaction) {
  if (IsRoot(lpszShortPath)) {
    int64_t id;
    if (DWORD e = ActiveTransaction(hTransaction, &id)) return Fail(e, 0);
    return GetLongPathNameW(lpszShortPath, lpszLongPath, cchBuffer);
  }
  return Transacted(hTransaction, [&](int64_t id) -> DWORD {
    Place p;
    if (DWORD e = ResolvePlace(Store::Get(), id, lpszShortPath, &p)) return Fail(e, 0);
    if (p.what == What::None) return Fail(ERROR_FILE_NOT_FOUND, 0);
    SetLastError(ERROR_SUCCESS);
    return CopyOut(vfiles::PathFromPosix(p.path), lpszLongPath, cchBuffer);
  }, static_cast<DWORD>(0));
}

// Nothing here is compressed or marked sparse, so the size on disk is, as
// documented for such files, the file's size: the one the view shows.
DWORD WINAPI GetCompressedFileSizeTransactedW(LPCWSTR lpFileName, LPDWORD lpFileSizeHigh, HANDLE hTransaction) {
  constexpr DWORD kInvalidFileSize = 0xFFFFFFFFu;
  if (IsRoot(lpFileName)) {  // a folder: nothing of its own to measure
    int64_t id;
    if (DWORD e = ActiveTransaction(hTransaction, &id)) return Fail(e, kInvalidFileSize);
    if (lpFileSizeHigh) *lpFileSizeHigh = 0;
    SetLastError(ERROR_SUCCESS);
    return 0;
  }
  return Transacted(hTransaction, [&](int64_t id) -> DWORD {
    Place p;
    if (DWORD e = ResolvePlace(Store::Get(), id, lpFileName, &p)) return Fail(e, kInvalidFileSize);
    if (p.what == What::None) return Fail(ERROR_FILE_NOT_FOUND, kInvalidFileSize);
    // A link is measured by what it leads to, as the file it opens.
    if ((p.what == What::Real || p.what == What::Moved) && S_ISLNK(p.st.st_mode)) {
      std::string path = p.path;
      if (p.what == What::Moved && !MovedFrom(Store::Get(), p, &path)) return Fail(ERROR_FILE_NOT_FOUND, kInvalidFileSize);
      if (vsys::FstatAt(AT_FDCWD, path.c_str(), &p.st, 0) != 0) return vfiles::FailWith(errno, path, kInvalidFileSize);
    }
    WIN32_FIND_DATAW fd;
    ViewFindData(p, &fd);
    if (lpFileSizeHigh) *lpFileSizeHigh = fd.nFileSizeHigh;
    SetLastError(ERROR_SUCCESS);  // how a size whose low part is INVALID_FILE_SIZE is told apart
    return fd.nFileSizeLow;
  }, kInvalidFileSize);
}

// Not offered: each fails honestly after checking its transaction.
namespace {
template <typename T>
T NotOffered(HANDLE h, T result) {
  int64_t id;
  DWORD e = ActiveTransaction(h, &id);
  return Fail(e ? e : ERROR_CALL_NOT_IMPLEMENTED, result);
}
}  // namespace

BOOL WINAPI CopyFileTransactedW(LPCWSTR, LPCWSTR, LPPROGRESS_ROUTINE, LPVOID, LPBOOL, DWORD, HANDLE hTransaction) {
  return NotOffered(hTransaction, FALSE);
}

BOOL WINAPI CreateHardLinkTransactedW(LPCWSTR, LPCWSTR, LPSECURITY_ATTRIBUTES, HANDLE hTransaction) {
  return NotOffered(hTransaction, FALSE);
}


BOOL WINAPI SetFileAttributesTransactedW(LPCWSTR, DWORD, HANDLE hTransaction) {
  return NotOffered(hTransaction, FALSE);
}

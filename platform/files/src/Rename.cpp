// The never-replacing rename shared by the plain moves and the commit steps.
#include <files/Rename.h>

#include <errno.h>
#include <fcntl.h>
#include <fileapi.h>
#include <linux/fs.h>
#include <sys/stat.h>

#include <files/Sys.h>

namespace vfiles {

DWORD CheckMoveFlags(DWORD flags, bool transacted) {
  if ((flags & MOVEFILE_DELAY_UNTIL_REBOOT) && (flags & MOVEFILE_COPY_ALLOWED)) return ERROR_INVALID_PARAMETER;
  DWORD offered = MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH;
  // Nothing here is a link source whose tracking a plain move could break.
  if (!transacted) offered |= MOVEFILE_FAIL_IF_NOT_TRACKABLE;
  return flags & ~offered ? ERROR_NOT_SUPPORTED : 0;
}

namespace {

// The rename, or for a file without the flag the link only (*src: the file).
int RenameOrLink(int olddir, const char* oldname, int newdir, const char* newname, struct stat* src, bool* linked) {
  *linked = false;
  if (vsys::RenameAt2(olddir, oldname, newdir, newname, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
  if (vsys::FstatAt(olddir, oldname, src, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (!S_ISDIR(src->st_mode)) {
    if (vsys::LinkAt(olddir, oldname, newdir, newname, 0) != 0) return -1;
    *linked = true;
    return 0;
  }
  struct stat dst;
  if (vsys::FstatAt(newdir, newname, &dst, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  return vsys::RenameAt2(olddir, oldname, newdir, newname, 0);
}

}  // namespace

int LinkOrRenameNoReplace(int olddir, const char* oldname, int newdir, const char* newname, bool* linked) {
  struct stat src;
  return RenameOrLink(olddir, oldname, newdir, newname, &src, linked);
}

int RenameNoReplace(int olddir, const char* oldname, int newdir, const char* newname) {
  struct stat src;
  bool linked;
  if (RenameOrLink(olddir, oldname, newdir, newname, &src, &linked) != 0) return -1;
  if (!linked || vsys::UnlinkAt(olddir, oldname, 0) == 0) return 0;
  // The rename failed, so it must not leave the file under both names: the new
  // link goes again, as a failed rename(2) leaves things, but only while both
  // names still hold the file (were the old one gone, the new one is its last).
  int err = errno;
  struct stat old, dst;
  if (vsys::FstatAt(olddir, oldname, &old, AT_SYMLINK_NOFOLLOW) == 0 && old.st_dev == src.st_dev &&
      old.st_ino == src.st_ino && vsys::FstatAt(newdir, newname, &dst, AT_SYMLINK_NOFOLLOW) == 0 &&
      dst.st_dev == src.st_dev && dst.st_ino == src.st_ino)
    vsys::UnlinkAt(newdir, newname, 0);
  errno = err;
  return -1;
}

}  // namespace vfiles

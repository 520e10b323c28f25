// The last folder of a run of transacted calls, kept open between them: one
// look at its path per hold of the store's lock instead of an open per call.
#include "LastFolder.h"

#include <fcntl.h>

#include <files/Sys.h>

namespace vktm {

int LastFolder::Borrow(const std::string& path, struct stat* st) {
  if (fd_ < 0 || closing_ || path_ != path) return -1;
  // Still the folder at that path: the same inode (a folder put in its place is another).
  // Once per hold: no platform writer moves a folder while it lasts, and a move from
  // outside between two looks of one call is as early as one before the first.
  if (seenIn_ == holds_) {
    *st = seen_;
  } else {
    if (vsys::FstatAt(AT_FDCWD, path.c_str(), st, 0) != 0 || st->st_dev != dev_ || st->st_ino != ino_) return -1;
    seen_ = *st;
    seenIn_ = holds_;
  }
  ++users_;
  return fd_;
}

bool LastFolder::Keep(const std::string& path, int fd, const struct stat& st) {
  if (users_ > 0) return false;  // another place may still use the one kept
  Close();
  path_ = path;
  fd_ = fd;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  users_ = 1;
  closing_ = false;
  seenIn_ = holds_;
  seen_ = st;
  return true;
}

void LastFolder::Release() {
  if (--users_ == 0 && closing_) Close();
}

void LastFolder::Close() {
  if (users_ > 0) {
    closing_ = true;
    return;
  }
  if (fd_ >= 0) vsys::Close(fd_);
  path_.clear();
  fd_ = -1;
  dev_ = 0;
  ino_ = 0;
  closing_ = false;
  seenIn_ = 0;
}

}  // namespace vktm

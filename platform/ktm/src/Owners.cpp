// The store's owner files: registering this process, and telling whether
// another process that holds transactions is still alive.
#include "Owners.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include <files/Search.h>
#include <files/Sys.h>

namespace vktm {

bool Owners::Register() {
  unsigned char rnd[8];
  int fd = vsys::Open("/dev/urandom", O_RDONLY);
  if (fd < 0 || vsys::Read(fd, rnd, sizeof rnd) != static_cast<ssize_t>(sizeof rnd)) {
    if (fd >= 0) vsys::Close(fd);
    return false;
  }
  vsys::Close(fd);
  char name[64];
  snprintf(name, sizeof name, "%d-%02x%02x%02x%02x%02x%02x%02x%02x", static_cast<int>(getpid()), rnd[0], rnd[1],
           rnd[2], rnd[3], rnd[4], rnd[5], rnd[6], rnd[7]);
  if (vsys::MkdirAt(AT_FDCWD, (dir_ + "/owners").c_str(), 0700) != 0 && errno != EEXIST) return false;
  std::string path = dir_ + "/owners/" + name;
  int ofd = vsys::Open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (ofd < 0) return false;
  if (vsys::Flock(ofd, LOCK_EX | LOCK_NB) != 0) {
    vsys::Close(ofd);
    return false;
  }
  fd_ = ofd;
  token_ = name;
  return true;
}

void Owners::Unregister() {
  if (fd_ < 0) return;
  vsys::UnlinkAt(AT_FDCWD, (dir_ + "/owners/" + token_).c_str(), 0);
  Close();
}

void Owners::Close() {
  if (fd_ >= 0) vsys::Close(fd_);
  fd_ = -1;
  token_.clear();
}

bool Owners::Alive(const std::string& owner) {
  if (!token_.empty() && owner == token_) return true;
  // Tokens are "<pid>-<hex>"; anything else in the column is not a file of ours.
  if (owner.empty() || owner.find_first_not_of("0123456789abcdef-") != std::string::npos) return false;
  std::string path = dir_ + "/owners/" + owner;
  int fd = vsys::Open(path.c_str(), O_RDWR);
  // Dead only when its file is gone or its lock is free: any other failure
  // says nothing, and taking a live owner for dead would free its names.
  if (fd < 0) return errno != ENOENT || LockedWithoutFile(owner);
  bool alive = vsys::Flock(fd, LOCK_EX | LOCK_NB) != 0;
  if (!alive) vsys::UnlinkAt(AT_FDCWD, path.c_str(), 0);
  vsys::Close(fd);
  return alive;
}

bool Owners::LockedWithoutFile(const std::string& owner) {
  // The token starts with the owner's pid; a process that is gone, or has no
  // such file open, is no owner (a reused pid has none).
  int pid = atoi(owner.c_str());
  if (pid <= 0) return false;
  std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  int dir = vsys::Open(fds.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir < 0) {
    if (errno == ENOENT || errno == ESRCH) return false;
    if (errno != EACCES && errno != EPERM) return true;  // unknown: alive
    // Closed to this user: a process of another user (a reused pid) holds
    // no owner file of this store, which only this user can open.
    struct stat st;
    std::string proc = "/proc/" + std::to_string(pid);
    if (vsys::FstatAt(AT_FDCWD, proc.c_str(), &st, 0) != 0) return errno != ENOENT;
    return st.st_uid == geteuid();
  }
  std::vector<std::string> names;
  bool alive = vfiles::ReadNames(dir, &names) != 0;  // unknown: alive
  const std::string tail = "/owners/" + owner, removed = tail + " (deleted)";
  auto endsWith = [](const std::string& s, const std::string& t) {
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
  };
  for (size_t i = 0; i < names.size() && !alive; ++i) {
    char buf[4096];
    ssize_t n = vsys::ReadLinkAt(dir, names[i].c_str(), buf, sizeof buf);
    if (n <= 0) continue;
    std::string link(buf, static_cast<size_t>(n));
    if (!endsWith(link, tail) && !endsWith(link, removed)) continue;
    // The file itself, through the owner's descriptor: alive while its lock is held.
    int held = vsys::OpenAt(dir, names[i].c_str(), O_RDWR | O_CLOEXEC);
    alive = held < 0 ? errno != ENOENT : vsys::Flock(held, LOCK_EX | LOCK_NB) != 0;
    if (held >= 0) vsys::Close(held);
  }
  vsys::Close(dir);
  return alive;
}

}  // namespace vktm

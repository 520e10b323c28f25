// Writer marks (files/WriterMark.h). Readable handles share one read lock at
// kMark; a write-only handle cannot take a read lock, so it takes a write lock
// of its own on one byte above it, drawn at random. A look tests the range.
// Readers that do not share delete access share one read lock just below kMark,
// which only the looks before a delete or a move take in.
#include <files/WriterMark.h>

#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include <files/Sys.h>

namespace vfiles {
namespace {

constexpr off_t kMark = off_t(1) << 62;
constexpr off_t kSpan = off_t(1) << 30;  // bytes for write-only handles, above kMark
constexpr off_t kNoDeleteSharing = kMark - 1;

struct flock Range(short type, off_t start, off_t len) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  return fl;
}

off_t DrawByte() {
  static std::atomic<uint64_t> state{0};
  uint64_t x = state.load(std::memory_order_relaxed);
  if (x == 0) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    x = (uint64_t(getpid()) << 32) ^ uint64_t(ts.tv_nsec) ^ 0x9e3779b97f4a7c15ull;
  }
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  state.store(x, std::memory_order_relaxed);
  return kMark + 1 + off_t(x % uint64_t(kSpan));
}

// Locks not offered here (some network and user-space file systems).
bool Unsupported(int err) { return err == ENOLCK || err == EOPNOTSUPP || err == EINVAL || err == ENOSYS; }

}  // namespace

int MarkOpenForWriting(int fd, bool readable) {
  for (int attempt = 0; attempt < (readable ? 1 : 16); ++attempt) {
    struct flock fl = readable ? Range(F_RDLCK, kMark, 1) : Range(F_WRLCK, DrawByte(), 1);
    if (vsys::OfdLock(fd, F_OFD_SETLK, &fl) == 0) return 0;
    if (Unsupported(errno)) return 0;
    // Held by another already: that lock lies in the range a look tests, so the
    // file shows as open for writing all the same while it is held.
    if (errno != EAGAIN && errno != EACCES) return errno;
  }
  return 0;
}

int MarkNotSharingDelete(int fd) {
  struct flock fl = Range(F_RDLCK, kNoDeleteSharing, 1);
  if (vsys::OfdLock(fd, F_OFD_SETLK, &fl) == 0 || Unsupported(errno)) return 0;
  return errno;
}

namespace {

// Whether a lock lies in [from, the writers' span's end] on the regular file dir/name.
bool Held(int dirfd, const std::string& name, mode_t mode, off_t from) {
  // Opening anything else might wait or have effects of its own (a device).
  if (!S_ISREG(mode)) return false;
  int fd = vsys::OpenAt(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  // A file only its owner may write and nobody may read can be open for writing all the same.
  if (fd < 0 && errno == EACCES) fd = vsys::OpenAt(dirfd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  // Gone, no longer a file, or closed to this user (so to the platform's writers
  // too): not held. Any other failed look cannot tell, and a file taken from
  // under its writer is lost, so it counts as held.
  if (fd < 0) return errno != ENOENT && errno != ELOOP && errno != EACCES && errno != EPERM;
  struct flock fl = Range(F_WRLCK, from, kMark + kSpan + 1 - from);
  bool held = vsys::OfdLock(fd, F_OFD_GETLK, &fl) == 0 ? fl.l_type != F_UNLCK : !Unsupported(errno);
  vsys::Close(fd);
  return held;
}

bool Held(int dirfd, const std::string& name, const struct stat* st, off_t from) {
  struct stat looked;
  if (!st) {
    if (vsys::FstatAt(dirfd, name.c_str(), &looked, AT_SYMLINK_NOFOLLOW) != 0) return errno != ENOENT;
    st = &looked;
  }
  return Held(dirfd, name, st->st_mode, from);
}

}  // namespace

bool OpenForWritingElsewhere(int dirfd, const std::string& name, const struct stat* st) {
  return Held(dirfd, name, st, kMark);
}

bool OpenForWritingElsewhere(int dirfd, const std::string& name, mode_t mode) { return Held(dirfd, name, mode, kMark); }

bool HeldAgainstDelete(int dirfd, const std::string& name, const struct stat* st) {
  return Held(dirfd, name, st, kNoDeleteSharing);
}

}  // namespace vfiles

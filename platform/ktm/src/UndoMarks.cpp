// The undo marks: a small file beside the database, "undone", that records a
// commit decided to be undone when the database itself cannot take the state
// "undoing" (a full disk). Its blocks are written when the store is opened
// for transactions, so overwriting a slot later needs no free space; without
// the mark a later recovery would find the commit still "committing" and
// carry out a commit its caller was told had failed.
// A slot is the transaction id and a tag of its owner, whose token is random:
// a mark left from an earlier store (ids restart) never matches.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>

#include <files/Sys.h>

#include "Db.h"
#include "Store.h"

namespace vktm {
namespace {

constexpr size_t kMarksSize = 4096;
constexpr size_t kSlots = kMarksSize / 16;

struct Slot {
  int64_t id;
  uint64_t tag;
};

uint64_t Tag(const std::string& owner) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : owner) h = (h ^ c) * 1099511628211ull;
  return h | 1;  // never 0, which marks a free slot
}

bool ReadAllOf(int fd, Slot* slots) {
  size_t got = 0;
  auto* p = reinterpret_cast<char*>(slots);
  while (got < kMarksSize) {
    ssize_t n = vsys::Read(fd, p + got, kMarksSize - got);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool WriteAllOf(int fd, const Slot* slots) {
  if (lseek(fd, 0, SEEK_SET) != 0) return false;
  size_t put = 0;
  auto* p = reinterpret_cast<const char*>(slots);
  while (put < kMarksSize) {
    ssize_t n = vsys::Write(fd, p + put, kMarksSize - put);
    if (n <= 0) return false;
    put += static_cast<size_t>(n);
  }
  return true;
}

bool OwnerOf(sqlite3* db, int64_t id, std::string* owner) {
  Stmt q(db, "SELECT owner FROM txn WHERE id = ?1");
  q.Bind(1, id);
  if (q.Step() != SQLITE_ROW) return false;
  *owner = q.Blob(0);
  return true;
}

}  // namespace

std::string Store::UndoMarksPath() const { return dir_ + "/undone"; }

bool Store::PrepareUndoMarks() {
  std::string path = UndoMarksPath();
  auto sound = [&] {
    struct stat st;
    return vsys::FstatAt(AT_FDCWD, path.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode) &&
           static_cast<size_t>(st.st_size) == kMarksSize;
  };
  if (sound()) return true;
  // Missing or of another size: made anew, durably, with every slot free; under
  // the exclusive lock, so that no process replaces a file another just marked.
  Hold h(*this, true);
  if (!h.ok()) return false;
  if (sound()) return true;
  std::string temp = path + ".new";
  int fd = vsys::Open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  Slot empty[kSlots];
  memset(empty, 0, sizeof empty);
  bool ok = WriteAllOf(fd, empty) && vsys::Fsync(fd) == 0;
  vsys::Close(fd);
  ok = ok && vsys::RenameAt2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), 0) == 0;
  if (!ok) {
    vsys::UnlinkAt(AT_FDCWD, temp.c_str(), 0);
    return false;
  }
  int dir = vsys::Open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  ok = dir >= 0 && vsys::Fsync(dir) == 0;
  if (dir >= 0) vsys::Close(dir);
  return ok;
}

bool Store::MarkUndone(int64_t id) {
  std::string owner;
  if (!OwnerOf(db_, id, &owner)) return false;
  int fd = vsys::Open(UndoMarksPath().c_str(), O_RDWR);
  if (fd < 0) return false;
  Slot slots[kSlots];
  bool ok = ReadAllOf(fd, slots);
  size_t at = kSlots;
  for (size_t i = 0; ok && i < kSlots; ++i) {
    if (slots[i].id == id && slots[i].tag == Tag(owner)) {
      at = i;
      break;
    }
    if (at == kSlots && slots[i].tag == 0) at = i;
  }
  ok = ok && at < kSlots;
  if (ok) {
    slots[at] = {id, Tag(owner)};
    ok = WriteAllOf(fd, slots) && vsys::Fdatasync(fd) == 0;
  }
  vsys::Close(fd);
  return ok;
}

bool Store::IsMarkedUndone(int64_t id) {
  std::string owner;
  if (!OwnerOf(db_, id, &owner)) return false;
  int fd = vsys::Open(UndoMarksPath().c_str(), O_RDONLY);
  if (fd < 0) return false;
  Slot slots[kSlots];
  bool ok = ReadAllOf(fd, slots);
  vsys::Close(fd);
  for (size_t i = 0; ok && i < kSlots; ++i)
    if (slots[i].id == id && slots[i].tag == Tag(owner)) return true;
  return false;
}

void Store::ClearUndone(int64_t id) {
  int fd = vsys::Open(UndoMarksPath().c_str(), O_RDWR);
  if (fd < 0) return;
  Slot slots[kSlots];
  bool found = false;
  if (ReadAllOf(fd, slots))
    for (size_t i = 0; i < kSlots; ++i)
      if (slots[i].id == id && slots[i].tag != 0) {
        slots[i] = {0, 0};
        found = true;
      }
  // Unsynced: a mark that comes back names a transaction already ended.
  if (found) WriteAllOf(fd, slots);
  vsys::Close(fd);
}

}  // namespace vktm

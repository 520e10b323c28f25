// The reservation file (see Reservations.h). Layout: a 64-byte header, then
// records, each 8-byte aligned: size (u32), checksum of the rest (u32), the
// transaction (i64), the lengths of owner, folder key, folder path and name
// (u32 each), then those bytes.
#include "Reservations.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <files/Sys.h>
#include <ktm/Ktm.h>

namespace vktm {
namespace {

constexpr uint64_t kMagic = 0x3156535252564e56ull;  // "VNVRRSV1"
constexpr uint64_t kHeader = 64;
constexpr uint64_t kInitial = 64 * 1024;
constexpr uint64_t kRecordHead = 32;

// Header words, read and written whole: a process that dies leaves each
// either old or new.
enum Word { kMagicWord, kGen, kEnd, kPhase, kScratchAt, kScratchLen, kPending, kFolderChanges };

uint64_t Load(const unsigned char* base, Word w) {
  return __atomic_load_n(reinterpret_cast<const uint64_t*>(base) + w, __ATOMIC_ACQUIRE);
}
void Store(unsigned char* base, Word w, uint64_t v) {
  __atomic_store_n(reinterpret_cast<uint64_t*>(base) + w, v, __ATOMIC_RELEASE);
}

uint32_t Checksum(const unsigned char* p, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

uint64_t Padded(uint64_t n) { return (n + 7) & ~uint64_t(7); }

uint64_t SizeOf(const Reservation& r) {
  return Padded(kRecordHead + r.owner.size() + r.dirkey.size() + r.dirpath.size() + r.name.size());
}

void Encode(const Reservation& r, unsigned char* out) {
  uint64_t size = SizeOf(r);
  memset(out, 0, size);
  uint32_t head[2] = {static_cast<uint32_t>(size), 0};
  uint32_t lens[4] = {static_cast<uint32_t>(r.owner.size()), static_cast<uint32_t>(r.dirkey.size()),
                      static_cast<uint32_t>(r.dirpath.size()), static_cast<uint32_t>(r.name.size())};
  memcpy(out + 8, &r.txn, 8);
  memcpy(out + 16, lens, sizeof lens);
  unsigned char* p = out + kRecordHead;
  for (const std::string* s : {&r.owner, &r.dirkey, &r.dirpath, &r.name}) {
    memcpy(p, s->data(), s->size());
    p += s->size();
  }
  head[1] = Checksum(out + 8, size - 8);
  memcpy(out, head, sizeof head);
}

// The record at p (n bytes left); its size, or 0 when there is none whole and sound.
uint64_t Decode(const unsigned char* p, uint64_t n, Reservation* r) {
  if (n < kRecordHead) return 0;
  uint32_t head[2], lens[4];
  memcpy(head, p, sizeof head);
  memcpy(lens, p + 16, sizeof lens);
  uint64_t size = head[0];
  if (size < kRecordHead || size % 8 || size > n) return 0;
  uint64_t body = uint64_t(lens[0]) + lens[1] + lens[2] + lens[3];
  if (kRecordHead + body > size || Checksum(p + 8, size - 8) != head[1]) return 0;
  memcpy(&r->txn, p + 8, 8);
  const char* s = reinterpret_cast<const char*>(p + kRecordHead);
  r->owner.assign(s, lens[0]);
  r->dirkey.assign(s += lens[0], lens[1]);
  r->dirpath.assign(s += lens[1], lens[2]);
  r->name.assign(s += lens[2], lens[3]);
  return size;
}

// Hands each sound record of p (len bytes) to f, up to the first that is not
// (the rest is not read); the bytes walked.
template <typename F>
uint64_t Walk(const unsigned char* p, uint64_t len, F f) {
  uint64_t off = 0;
  Reservation r;
  while (off < len) {
    uint64_t n = Decode(p + off, len - off, &r);
    if (n == 0) break;
    f(r);
    off += n;
  }
  return off;
}

// Where the records are: [*at, *at + *len) of a file of size bytes; false when
// the header is not one of ours or points outside the file.
bool Region(const unsigned char* base, uint64_t size, uint64_t* at, uint64_t* len) {
  if (size < kHeader || Load(base, kMagicWord) != kMagic) return false;
  if (Load(base, kPhase) == 1) {
    *at = Load(base, kScratchAt);
    *len = Load(base, kScratchLen);
  } else {
    *at = kHeader;
    *len = Load(base, kEnd);
  }
  return *at >= kHeader && *at <= size && *len <= size - *at;
}

}  // namespace

Reservations::~Reservations() { Close(); }

void Reservations::Close() {
  if (base_) munmap(base_, mapped_);
  if (fd_ >= 0) vsys::Close(fd_);
  base_ = nullptr;
  fd_ = -1;
  mapped_ = 0;
  ForgetIndex();
}

void Reservations::ForgetIndex() {
  index_.clear();
  byFolder_.clear();
  folderPath_.clear();
  names_.clear();
  seen_ = 0;
}

void Reservations::Traced(uint64_t at, uint64_t len) const {
  if (vsys::Tracing() && base_ && len) vsys::TraceWriteFd(fd_, static_cast<long long>(at), base_ + at, len);
}

bool Reservations::Remap(uint64_t size) {
  void* p = base_ ? mremap(base_, mapped_, size, MREMAP_MAYMOVE)
                  : mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (p == MAP_FAILED) return false;
  base_ = static_cast<unsigned char*>(p);
  mapped_ = size;
  return true;
}

bool Reservations::Open(const std::string& path) {
  Close();
  fd_ = vsys::Open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return false;
  struct stat st;
  if (vsys::Fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    Close();
    return false;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  // Space taken up front, so that writing through the mapping can never find a full disk.
  if (size < kInitial) {
    if (vsys::Fallocate(fd_, 0, kInitial) != 0) {
      Close();
      return false;
    }
    size = kInitial;
  }
  size &= ~uint64_t(kInitial - 1);
  if (!Remap(size)) {
    Close();
    return false;
  }
  uint64_t at, len;
  if (!Region(base_, mapped_, &at, &len)) {
    // New (all zero), or not ours: nothing in it can be trusted, so it starts empty.
    if (Load(base_, kMagicWord) != 0)
      fprintf(stderr, "varnel: the reservation file %s was damaged; it was emptied\n", path.c_str());
    memset(base_, 0, kHeader);
    Store(base_, kGen, 1);
    Store(base_, kPending, 1);  // until a sweep has looked
    Store(base_, kMagicWord, kMagic);
    Traced(0, kHeader);
  }
  FinishCompaction();
  gen_ = 0;
  return true;
}

bool Reservations::Grow(uint64_t need) {
  if (need <= mapped_) return true;
  uint64_t size = mapped_ * 2;
  while (size < need) size *= 2;
  if (vsys::Fallocate(fd_, 0, static_cast<off_t>(size)) != 0) return false;
  return Remap(size);
}

void Reservations::FinishCompaction() {
  if (Load(base_, kPhase) != 1) return;
  uint64_t at = Load(base_, kScratchAt), len = Load(base_, kScratchLen);
  memmove(base_ + kHeader, base_ + at, len);
  Store(base_, kEnd, len);
  Store(base_, kGen, Load(base_, kGen) + 1);
  Store(base_, kPhase, 0);
  Traced(kHeader, len);
  Traced(0, kHeader);
}

bool Reservations::Follow(uint64_t* at, uint64_t* len) {
  if (!base_) return false;
  if (Region(base_, mapped_, at, len)) return true;
  // Grown by another process since this one mapped it.
  struct stat st;
  return vsys::Fstat(fd_, &st) == 0 && static_cast<uint64_t>(st.st_size) > mapped_ &&
         Remap(static_cast<uint64_t>(st.st_size) & ~uint64_t(kInitial - 1)) && Region(base_, mapped_, at, len);
}

void Reservations::CatchUp() {
  if (!base_) return;
  uint64_t at = 0, len = 0;
  if (!Follow(&at, &len)) at = len = 0;
  uint64_t gen = Load(base_, kGen), phase = Load(base_, kPhase);
  if (gen != gen_ || phase != phase_ || len < seen_) {
    ForgetIndex();
    gen_ = gen;
    phase_ = phase;
  }
  if (seen_ < len) seen_ += Walk(base_ + at + seen_, len - seen_, [this](const Reservation& r) { Index(r); });
}

void Reservations::Index(const Reservation& r) {
  index_[NameKey(&key_, r.dirkey, r.name)].push_back({r.txn, r.owner});
  auto& in = byFolder_[r.dirkey];
  bool known = false;
  for (const auto& h : in) known = known || (h.txn == r.txn && h.owner == r.owner);
  if (!known) in.push_back({r.txn, r.owner});
  folderPath_.try_emplace(r.dirkey, r.dirpath);
  names_.insert(std::hash<std::string>()(r.name));
}

std::vector<Reservations::Holder> Reservations::Find(const std::string& dirkey, const std::string& name) {
  CatchUp();
  auto it = index_.find(NameKey(&key_, dirkey, name));
  return it == index_.end() ? std::vector<Holder>() : it->second;
}

bool Reservations::AnyNamed(const std::string& name) {
  CatchUp();
  return names_.count(std::hash<std::string>()(name)) != 0;
}

std::vector<Reservations::Holder> Reservations::FindIn(const std::string& dirkey) {
  CatchUp();
  auto it = byFolder_.find(dirkey);
  return it == byFolder_.end() ? std::vector<Holder>() : it->second;
}

std::vector<Reservations::Folder> Reservations::Folders() {
  CatchUp();
  std::vector<Folder> out;
  out.reserve(byFolder_.size());
  for (const auto& f : byFolder_) out.push_back({f.first, folderPath_[f.first], f.second});
  return out;
}

bool Reservations::AnyOther(int64_t txn, const std::string& owner) {
  CatchUp();
  for (const auto& f : byFolder_)
    for (const auto& h : f.second)
      if (h.txn != txn || h.owner != owner) return true;
  return false;
}

bool Reservations::Append(const std::vector<Reservation>& add) {
  if (!base_ || add.empty()) return base_ != nullptr;
  uint64_t at, len;
  if (!Follow(&at, &len)) return false;
  FinishCompaction();
  CatchUp();
  uint64_t end = Load(base_, kEnd), total = 0;
  // Indexed as written, not read back at the next look, when this process
  // has seen every record before them.
  bool indexed = seen_ == end && gen_ == Load(base_, kGen) && phase_ == 0;
  for (const auto& r : add) total += SizeOf(r);
  if (!Grow(kHeader + end + total)) return false;
  unsigned char* p = base_ + kHeader + end;
  for (const auto& r : add) {
    Encode(r, p);
    p += SizeOf(r);
  }
  Traced(kHeader + end, total);
  Store(base_, kEnd, end + total);  // the records count from here on
  Traced(0, kHeader);
  if (indexed) {
    for (const auto& r : add) Index(r);
    seen_ = end + total;
  }
  return true;
}

bool Reservations::MaybePending() const { return !base_ || Load(base_, kPending) != 0; }

void Reservations::SetPending(bool on) {
  if (!base_) return;
  Store(base_, kPending, on ? 1 : 0);
  Traced(0, kHeader);
}

uint64_t Reservations::FolderChanges() const {
  if (!base_) return 0;
  // After the reader's own looks at the folder: none of them may pass this load.
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  return Load(base_, kFolderChanges);
}

void Reservations::MarkFolderChanges(bool on) {
  if (!base_) return;
  uint64_t v = Load(base_, kFolderChanges);
  if ((v % 2 == 1) == on) return;
  Store(base_, kFolderChanges, v + 1);
  Traced(0, kHeader);
  // Seen by every reader before the first rename that follows.
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
}

uint64_t Reservations::Used() {
  uint64_t at, len;
  return Follow(&at, &len) ? len : 0;
}

bool Reservations::ReadRecords(std::vector<Reservation>* out) {
  uint64_t at, len;
  if (!Follow(&at, &len)) return false;
  Walk(base_ + at, len, [out](const Reservation& r) { out->push_back(r); });
  return true;
}

bool Reservations::Rewrite(const std::vector<Reservation>& kept) {
  uint64_t at, len;
  if (!Follow(&at, &len)) return false;
  FinishCompaction();
  if (kept.empty()) {
    // The generation first: cut off between the two, the file keeps its old
    // records under a new generation, which every process indexes afresh; the
    // other way round, records appended at the front would go unseen by a
    // process that had indexed that far.
    Store(base_, kGen, Load(base_, kGen) + 1);
    Store(base_, kEnd, 0);
    Traced(0, kHeader);
    return true;
  }
  // The kept records go behind the current ones first; marked, they are the
  // file's content until they are moved to the front.
  uint64_t total = 0;
  for (const auto& r : kept) total += SizeOf(r);
  uint64_t scratch = kHeader + Load(base_, kEnd);
  if (!Grow(scratch + total)) return false;
  unsigned char* p = base_ + scratch;
  for (const auto& r : kept) {
    Encode(r, p);
    p += SizeOf(r);
  }
  Store(base_, kScratchAt, scratch);
  Traced(scratch, total);
  Store(base_, kScratchLen, total);
  Store(base_, kPhase, 1);
  Traced(0, kHeader);
  FinishCompaction();
  return true;
}

bool Reservations::ReadFile(const std::string& path, std::vector<Reservation>* out) {
  int fd = vsys::Open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string data;
  char buf[65536];
  ssize_t n;
  while ((n = vsys::Read(fd, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
  vsys::Close(fd);
  if (n < 0) return false;
  auto* base = reinterpret_cast<const unsigned char*>(data.data());
  uint64_t at, len;
  if (!Region(base, data.size(), &at, &len)) return data.empty();
  Walk(base + at, len, [out](const Reservation& r) { out->push_back(r); });
  return true;
}

bool ReadTakenNames(const std::string& storeFolder, std::vector<TakenName>* out) {
  std::vector<Reservation> all;
  if (!Reservations::ReadFile(storeFolder + "/reserved", &all)) return errno == ENOENT;
  for (const auto& r : all) out->push_back({r.txn, r.owner, r.dirpath == "/" ? "/" + r.name : r.dirpath + "/" + r.name});
  return true;
}

}  // namespace vktm

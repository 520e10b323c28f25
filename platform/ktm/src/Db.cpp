// The seam-routed VFS shim: a pass-through of the default VFS whose files
// report every xSync to vsys::Intercept, and every change to the seam's trace
// when one is recorded.
#include "Db.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <files/Sys.h>

namespace vktm {

namespace {

// SQLite writes each frame of its log as two writes, the 24-byte frame header
// and then the page right behind it; the shim joins the two into one. A header
// waits only until the next call on its file, which for a frame is the page.
constexpr int kFrameHeader = 24;

struct ShimFile {
  sqlite3_file base;
  sqlite3_file* real;
  bool wal;
  int pending;  // bytes of a frame header held back, 0 or kFrameHeader
  sqlite3_int64 pendingAt;
  unsigned char header[kFrameHeader];
  const char* path;  // SQLite keeps it valid until xClose; null for temporary files
  bool dirSync;      // the default VFS syncs the folder of a new log at its first sync
};

sqlite3_vfs* g_real = nullptr;

ShimFile* S(sqlite3_file* f) { return reinterpret_cast<ShimFile*>(f); }
sqlite3_file* R(sqlite3_file* f) { return S(f)->real; }

int RealWrite(ShimFile* s, const void* b, int n, sqlite3_int64 o) {
  int rc = s->real->pMethods->xWrite(s->real, b, n, o);
  if (rc == SQLITE_OK && s->path && vsys::Tracing()) vsys::TraceWrite(s->path, o, b, static_cast<size_t>(n));
  return rc;
}

int Flush(sqlite3_file* f) {
  ShimFile* s = S(f);
  if (!s->pending) return SQLITE_OK;
  s->pending = 0;
  return RealWrite(s, s->header, kFrameHeader, s->pendingAt);
}

int xClose(sqlite3_file* f) {
  Flush(f);
  return R(f)->pMethods->xClose(R(f));
}
int xRead(sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
  if (int rc = Flush(f)) return rc;
  return R(f)->pMethods->xRead(R(f), b, n, o);
}
int xWrite(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
  ShimFile* s = S(f);
  if (vsys::DiskFull()) {
    s->pending = 0;
    return SQLITE_FULL;
  }
  if (s->wal && n == kFrameHeader && !s->pending) {
    memcpy(s->header, b, kFrameHeader);
    s->pending = kFrameHeader;
    s->pendingAt = o;
    return SQLITE_OK;
  }
  if (s->pending && o == s->pendingAt + kFrameHeader && n <= 65536) {
    thread_local std::vector<unsigned char> frame;
    frame.resize(kFrameHeader + static_cast<size_t>(n));
    memcpy(frame.data(), s->header, kFrameHeader);
    memcpy(frame.data() + kFrameHeader, b, static_cast<size_t>(n));
    s->pending = 0;
    return RealWrite(s, frame.data(), kFrameHeader + n, s->pendingAt);
  }
  if (int rc = Flush(f)) return rc;
  return RealWrite(s, b, n, o);
}
int xTruncate(sqlite3_file* f, sqlite3_int64 n) {
  if (int rc = Flush(f)) return rc;
  int rc = R(f)->pMethods->xTruncate(R(f), n);
  if (rc == SQLITE_OK && S(f)->path && vsys::Tracing()) vsys::TraceOp("trunc", S(f)->path, n);
  return rc;
}
int xSync(sqlite3_file* f, int flags) {
  if (int rc = Flush(f)) return rc;
  if (vsys::Intercept(vsys::Call::Sync)) return SQLITE_IOERR_FSYNC;
  int rc = R(f)->pMethods->xSync(R(f), flags);
  ShimFile* s = S(f);
  if (rc == SQLITE_OK && s->path && vsys::Tracing()) {
    vsys::TraceOp("fsync", s->path);
    if (s->dirSync) {
      std::string dir(s->path);
      dir.resize(dir.rfind('/') == std::string::npos ? 0 : dir.rfind('/'));
      vsys::TraceOp("fsync", dir.c_str());
    }
  }
  if (rc == SQLITE_OK) s->dirSync = false;
  return rc;
}
int xFileSize(sqlite3_file* f, sqlite3_int64* n) {
  if (int rc = Flush(f)) return rc;
  return R(f)->pMethods->xFileSize(R(f), n);
}
int xLock(sqlite3_file* f, int l) { return R(f)->pMethods->xLock(R(f), l); }
int xUnlock(sqlite3_file* f, int l) { return R(f)->pMethods->xUnlock(R(f), l); }
int xCheckReservedLock(sqlite3_file* f, int* o) { return R(f)->pMethods->xCheckReservedLock(R(f), o); }
int xFileControl(sqlite3_file* f, int op, void* a) {
  if (int rc = Flush(f)) return rc;
  return R(f)->pMethods->xFileControl(R(f), op, a);
}
int xSectorSize(sqlite3_file* f) { return R(f)->pMethods->xSectorSize(R(f)); }
int xDeviceCharacteristics(sqlite3_file* f) { return R(f)->pMethods->xDeviceCharacteristics(R(f)); }
int xShmMap(sqlite3_file* f, int i, int sz, int e, void volatile** p) { return R(f)->pMethods->xShmMap(R(f), i, sz, e, p); }
int xShmLock(sqlite3_file* f, int o, int n, int fl) { return R(f)->pMethods->xShmLock(R(f), o, n, fl); }
void xShmBarrier(sqlite3_file* f) { R(f)->pMethods->xShmBarrier(R(f)); }
int xShmUnmap(sqlite3_file* f, int d) { return R(f)->pMethods->xShmUnmap(R(f), d); }
int xFetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
  if (int rc = Flush(f)) return rc;
  return R(f)->pMethods->xFetch(R(f), o, n, p);
}
int xUnfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return R(f)->pMethods->xUnfetch(R(f), o, p); }

const sqlite3_io_methods kMethods = {3, xClose, xRead, xWrite, xTruncate, xSync, xFileSize, xLock, xUnlock,
                                     xCheckReservedLock, xFileControl, xSectorSize, xDeviceCharacteristics,
                                     xShmMap, xShmLock, xShmBarrier, xShmUnmap, xFetch, xUnfetch};

int ShimOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  auto* s = reinterpret_cast<ShimFile*>(f);
  s->real = reinterpret_cast<sqlite3_file*>(s + 1);
  s->wal = (flags & SQLITE_OPEN_WAL) != 0;
  s->pending = 0;
  s->pendingAt = 0;
  s->path = name;
  s->dirSync = false;
  bool tracing = name && vsys::Tracing();
  int existed = 1;
  if (tracing && (flags & SQLITE_OPEN_CREATE)) g_real->xAccess(g_real, name, SQLITE_ACCESS_EXISTS, &existed);
  int rc = g_real->xOpen(g_real, name, s->real, flags, outFlags);
  s->base.pMethods = (rc == SQLITE_OK && s->real->pMethods) ? &kMethods : nullptr;
  if (rc == SQLITE_OK && tracing && !existed) {
    vsys::TraceOp("create", name);
    s->dirSync = (flags & (SQLITE_OPEN_WAL | SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL)) != 0;
  }
  return rc;
}

int ShimDelete(sqlite3_vfs*, const char* name, int syncDir) {
  int rc = g_real->xDelete(g_real, name, syncDir);
  if (rc == SQLITE_OK && vsys::Tracing()) {
    vsys::TraceOp("unlink", name);
    if (syncDir) {
      std::string dir(name);
      dir.resize(dir.rfind('/') == std::string::npos ? 0 : dir.rfind('/'));
      vsys::TraceOp("fsync", dir.c_str());
    }
  }
  return rc;
}

sqlite3_vfs g_shim;

}  // namespace

const char* SeamVfsName() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_real = sqlite3_vfs_find(nullptr);
    g_shim = *g_real;
    g_shim.zName = "varnel-seam";
    g_shim.szOsFile = static_cast<int>(sizeof(ShimFile)) + g_real->szOsFile;
    g_shim.xOpen = ShimOpen;
    g_shim.xDelete = ShimDelete;
    g_shim.pNext = nullptr;
    sqlite3_vfs_register(&g_shim, 0);
  });
  return "varnel-seam";
}

}  // namespace vktm

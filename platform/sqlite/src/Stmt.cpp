// The statement wrapper and its per-connection cache; see Stmt.h.
// Statements are cached by their SQL text: preparing costs more than running
// most statements, and one transacted call or registry call runs several. A
// statement in use is taken out of the cache, so the same text may run nested;
// it goes back reset and unbound.
#include <sqlite/Stmt.h>

#include <cstring>
#include <mutex>
#include <unordered_map>

namespace vsql {

namespace {

struct Cache {
  std::mutex mu;
  // Only connections not yet closed have an entry.
  std::unordered_map<sqlite3*, std::unordered_multimap<std::string, sqlite3_stmt*>> free;
};

Cache& TheCache() {
  static Cache* c = new Cache();  // never destroyed: statements may end in static destructors
  return *c;
}

}  // namespace

Stmt::Stmt(sqlite3* db, const char* sql) {
  Cache& c = TheCache();
  {
    std::lock_guard<std::mutex> g(c.mu);
    auto& conn = c.free[db];
    auto it = conn.find(sql);
    if (it != conn.end()) {
      st_ = it->second;
      conn.erase(it);
      return;
    }
  }
  rc_ = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st_, nullptr);
}

Stmt::~Stmt() {
  if (!st_) return;
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
  Cache& c = TheCache();
  {
    std::lock_guard<std::mutex> g(c.mu);
    auto conn = c.free.find(sqlite3_db_handle(st_));
    if (conn != c.free.end()) {
      conn->second.emplace(sqlite3_sql(st_), st_);
      return;
    }
  }
  sqlite3_finalize(st_);  // its connection is closing
}

void CloseDb(sqlite3* db) {
  if (!db) return;
  std::unordered_multimap<std::string, sqlite3_stmt*> cached;
  {
    Cache& c = TheCache();
    std::lock_guard<std::mutex> g(c.mu);
    auto conn = c.free.find(db);
    if (conn != c.free.end()) {
      cached.swap(conn->second);
      c.free.erase(conn);
    }
  }
  for (auto& [sql, st] : cached) sqlite3_finalize(st);
  // A statement still running is finalized when it ends; the connection closes then.
  sqlite3_close_v2(db);
}

// A failed bind would otherwise run the statement with NULL in its place.
Stmt& Stmt::Bound(int rc) {
  if (rc != SQLITE_OK) rc_ = rc;
  return *this;
}

Stmt& Stmt::Bind(int i, int64_t v) {
  if (!st_ || rc_ != SQLITE_OK) return *this;
  return Bound(sqlite3_bind_int64(st_, i, v));
}
Stmt& Stmt::Bind(int i, const std::string& blob) { return BindBytes(i, blob.data(), blob.size()); }
Stmt& Stmt::Bind(int i, std::u16string_view utf16) {
  return BindBytes(i, utf16.data(), utf16.size() * sizeof(char16_t));
}
Stmt& Stmt::BindBytes(int i, const void* data, size_t size) {
  if (!st_ || rc_ != SQLITE_OK) return *this;
  // An empty view may have no data at all, which SQLite would bind as NULL.
  return Bound(size == 0 ? sqlite3_bind_zeroblob(st_, i, 0)
                         : sqlite3_bind_blob64(st_, i, data, size, SQLITE_TRANSIENT));
}
Stmt& Stmt::BindText(int i, const std::string& text) {
  if (!st_ || rc_ != SQLITE_OK) return *this;
  return Bound(sqlite3_bind_text64(st_, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Stmt& Stmt::BindKept(int i, const std::string& blob) {
  if (!st_ || rc_ != SQLITE_OK) return *this;
  return Bound(blob.empty() ? sqlite3_bind_zeroblob(st_, i, 0)
                            : sqlite3_bind_blob64(st_, i, blob.data(), blob.size(), SQLITE_STATIC));
}
Stmt& Stmt::BindTextKept(int i, const std::string& text) {
  if (!st_ || rc_ != SQLITE_OK) return *this;
  return Bound(sqlite3_bind_text64(st_, i, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8));
}
Stmt& Stmt::BindNull(int i) {
  if (!st_ || rc_ != SQLITE_OK) return *this;
  return Bound(sqlite3_bind_null(st_, i));
}
int Stmt::Step() {
  if (!st_ || rc_ != SQLITE_OK) return rc_;
  return sqlite3_step(st_);
}
bool Stmt::Run() {
  int r;
  while ((r = Step()) == SQLITE_ROW) {
  }
  return r == SQLITE_DONE;
}
void Stmt::Reset() {
  if (!st_) return;
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
  rc_ = SQLITE_OK;
}
int64_t Stmt::Int(int col) const { return sqlite3_column_int64(st_, col); }
bool Stmt::IsNull(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
std::string Stmt::Blob(int col) const {
  const void* p = sqlite3_column_blob(st_, col);
  int n = sqlite3_column_bytes(st_, col);
  return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}
std::u16string Stmt::Utf16(int col) const {
  const void* p = sqlite3_column_blob(st_, col);
  size_t n = static_cast<size_t>(sqlite3_column_bytes(st_, col)) / sizeof(char16_t);
  std::u16string s(n, u'\0');
  if (n) memcpy(s.data(), p, n * sizeof(char16_t));
  return s;
}

bool Exec(sqlite3* db, const char* sql) {
  // Scripts of several statements run uncached.
  if (strchr(sql, ';')) return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  return Stmt(db, sql).Run();
}

}  // namespace vsql

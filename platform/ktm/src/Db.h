// A thin SQLite layer for the store: statements are always prepared with
// bound parameters, never assembled from names or paths. Statements are cached
// per connection, so a connection must be closed with CloseDb.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace vktm {

class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& Bind(int i, int64_t v);
  Stmt& Bind(int i, const std::string& blob);  // bound as a blob: names are bytes
  Stmt& BindText(int i, const std::string& text);
  Stmt& BindNull(int i);
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step();
  // Runs to the end; true on SQLITE_DONE.
  bool Run();
  // Ready to run again, unbound: a loop prepares and looks up its statement once.
  void Reset();
  int64_t Int(int col) const;
  bool IsNull(int col) const;
  std::string Blob(int col) const;
  int rc() const { return rc_; }

 private:
  sqlite3_stmt* st_ = nullptr;
  int rc_ = SQLITE_OK;
};

// Finalizes the connection's cached statements and closes it.
void CloseDb(sqlite3* db);

// Runs one parameterless statement; true on success.
bool Exec(sqlite3* db, const char* sql);

// The store's VFS: SQLite's unix VFS with every sync routed through the
// system-call seam, so a test counts, fails or kills at SQLite's syncs too.
const char* SeamVfsName();

}  // namespace vktm

// A thin SQLite layer: statements are always prepared with bound parameters,
// never assembled from names, paths or values. Statements are cached per
// connection, so a connection must be closed with CloseDb.
#pragma once
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vsql {

class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // Blobs, not text: names are bytes or UTF-16 code units, and an empty one is
  // a zero-length blob, never NULL, so that it stays a value.
  Stmt& Bind(int i, int64_t v);
  Stmt& Bind(int i, const std::string& blob);
  Stmt& Bind(int i, std::u16string_view utf16);
  Stmt& BindBytes(int i, const void* data, size_t size);
  Stmt& BindText(int i, const std::string& text);
  // The same without SQLite's copy of the value, for a loop over many rows:
  // the caller keeps the string unchanged until the next Reset or the end.
  Stmt& BindKept(int i, const std::string& blob);
  Stmt& BindTextKept(int i, const std::string& text);
  Stmt& BindNull(int i);
  // SQLITE_ROW, SQLITE_DONE or an error code; a failed prepare or bind is
  // returned here and the statement does not run.
  int Step();
  // Runs to the end; true on SQLITE_DONE.
  bool Run();
  // Ready to run again, unbound: a loop prepares and looks up its statement once.
  void Reset();
  int64_t Int(int col) const;
  bool IsNull(int col) const;
  std::string Blob(int col) const;
  std::u16string Utf16(int col) const;  // a blob of UTF-16 code units

 private:
  Stmt& Bound(int rc);

  sqlite3_stmt* st_ = nullptr;
  int rc_ = SQLITE_OK;  // the prepare's result, or the first failed bind's until Reset
};

// Finalizes the connection's cached statements and closes it.
void CloseDb(sqlite3* db);

// Runs one parameterless statement; true on success.
bool Exec(sqlite3* db, const char* sql);

}  // namespace vsql

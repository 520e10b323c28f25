// The store's SQLite layer: the one statement wrapper (sqlite/Stmt.h) under
// the names the store uses, and the VFS that routes SQLite's I/O through the
// system-call seam.
#pragma once
#include <sqlite/Stmt.h>

namespace vktm {

using vsql::CloseDb;
using vsql::Exec;
using vsql::Stmt;

// The store's VFS: SQLite's unix VFS with every sync routed through the
// system-call seam, so a test counts, fails or kills at SQLite's syncs too.
const char* SeamVfsName();

}  // namespace vktm

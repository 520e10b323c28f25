// Renaming without ever replacing a target, on every file system: renameat2
// with RENAME_NOREPLACE, or link-then-unlink (a folder: look, then rename)
// where the file system lacks it; a failed unlink takes the link back.
#pragma once

namespace vfiles {

// 0, or -1 with errno (EEXIST when the target exists).
int RenameNoReplace(int olddir, const char* oldname, int newdir, const char* newname);

}  // namespace vfiles

// Renaming without ever replacing a target, on every file system: renameat2
// with RENAME_NOREPLACE, or link-then-unlink (a folder: look, then rename)
// where the file system lacks it; a failed unlink takes the link back.
#pragma once
#include <windef.h>

namespace vfiles {

// The flags of a move: 0, or ERROR_INVALID_PARAMETER for a documented clash,
// ERROR_NOT_SUPPORTED for a move at reboot or a hard-link move (no counterpart
// here: refused, never faked), and for a transacted move one that asks for
// link tracking, which transactions never offer.
DWORD CheckMoveFlags(DWORD flags, bool transacted);

// 0, or -1 with errno (EEXIST when the target exists).
int RenameNoReplace(int olddir, const char* oldname, int newdir, const char* newname);

// As RenameNoReplace, but where that would link a file and unlink the old
// name, it only links and sets *linked: the caller unlinks the old name once
// the new one is durable. A power cut may keep an unsynced unlink and lose the
// link before it, losing the file, unless a sync of the folders comes between.
int LinkOrRenameNoReplace(int olddir, const char* oldname, int newdir, const char* newname, bool* linked);

}  // namespace vfiles

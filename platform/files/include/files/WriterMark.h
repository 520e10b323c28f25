// The mark a platform handle open for writing leaves on its file: a lock of
// the open file description on bytes far past any data, which the kernel drops
// with the handle's last descriptor or its process, so none is ever left stale.
#pragma once
#include <sys/stat.h>

#include <string>

namespace vfiles {

// Marks fd (open for writing; readable tells whether also for reading) for as
// long as it stays open, never waiting. 0, or the errno of a failed mark. A file
// system without such locks leaves the file unmarked (0).
int MarkOpenForWriting(int fd, bool readable);

// Marks fd (open for reading, not for writing) as a handle that does not share
// delete access (no FILE_SHARE_DELETE): while it stays open, the file is neither
// deleted nor moved through the platform. Never waits; 0 or the errno.
int MarkNotSharingDelete(int fd);

// Whether a platform handle forbids deleting or moving the regular file
// dir/name: one open for writing (its mark), or one that does not share delete
// access. st as for OpenForWritingElsewhere.
bool HeldAgainstDelete(int dirfd, const std::string& name, const struct stat* st = nullptr);

// Whether some descriptor (of any process, this one included) holds the mark on
// the regular file dir/name. st, when given, is that entry as already looked at.
// False for anything else; a look that fails for another reason than the file
// being gone or closed to this user counts as held.
bool OpenForWritingElsewhere(int dirfd, const std::string& name, const struct stat* st = nullptr);
// The same for an entry already looked at whose type (st_mode) is mode.
bool OpenForWritingElsewhere(int dirfd, const std::string& name, mode_t mode);

}  // namespace vfiles

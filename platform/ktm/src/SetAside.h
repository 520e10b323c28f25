// A commit's temporary names and the journal that it keeps beside its
// set-aside entries, so that every one of them can be put back under its
// name from the folder alone when the store that planned the commit is lost.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Store.h"

namespace vktm {

class Store;

constexpr size_t kTagBytes = 16;  // 128 random bits per row
// Names tried per entry: the first is free unless someone learnt the tag.
constexpr int kNameTries = 4;

// ".varnel-txn-<32 hex of the row's tag>-<kind>", ".<attempt>" after a taken
// name; kind 'h' set aside, 'n' a new folder, 'j' the folder's journal. A row
// of an earlier store's plan (no tag) has its old name, attempt 0 only.
std::string TempName(const Row& r, char kind, int attempt);

// One entry of a journal: what is (or will be) under temp, and where it belongs.
struct SetAsideLine {
  char kind = 'h';      // 'h': the entry that was name; 'n': the commit's new folder; 'm': a new entry
                        // the undo could not remove from name (ino, made), no temp
  std::string temp, name;
  int64_t ino = 0, birth = 0;  // 'h': the entry's identity
  char made = '-';      // 'h': what the commit makes under name meanwhile: 'f' a file, 'd' a folder
  std::string toDir, toName;  // 'h': where a moved entry goes (empty: removed)
};

// The journal of one commit in one folder, locked while the commit runs (a
// reader that finds it locked leaves it alone). Written before the first
// entry of the folder is set aside; its data reaches the disk with the
// folder's sync, at no sync of its own: a store that survives a power loss
// does not need it.
class Journal {
 public:
  ~Journal();
  // fresh: made under the first free name. Else (a recovery) found again by
  // its header, or made when create; false when neither. One found cut off
  // (part of its header, or fewer than expectLines lines) is written again
  // (made() then, as a new one).
  bool Open(int dirfd, const std::string& start, const Row& first, size_t expectLines, bool fresh, bool create);
  bool Append(const std::vector<SetAsideLine>& lines);
  // The commit is over: nothing in the folder needs it any more. 0 or errno.
  int Remove();
  bool open() const { return fd_ >= 0; }
  bool made() const { return made_; }  // by this Open, not found again

 private:
  int dirfd_ = -1, fd_ = -1;
  std::string name_;
  bool made_ = false;
};

// The start of a journal's header; Journal::Open ends it with the journal's own inode.
std::string JournalHeader(const std::string& storeDir, int64_t txn, const std::string& tag, int64_t folderIno,
                          const std::string& folder);

// Puts back the entries that journals in the folder at dirpath list, where no
// commit will: its writer is gone and no store (s, or none when it could not
// be opened) still holds its plan. Each goes back under its name, never over
// an entry there now; what cannot go back is reported on stderr once per
// process. The number of entries left under temporary names (a journal left
// to its own commit or store counts one).
int PutBackFolder(const std::string& dirpath, Store* s, const std::string& storeDir);

}  // namespace vktm

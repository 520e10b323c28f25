// The owners: one file per process in the store's owners/ folder, held with
// an exclusive flock while the process lives. The kernel drops the lock when
// the process dies, which is how the others tell that its transactions are dead.
#pragma once
#include <string>

namespace vktm {

class Owners {
 public:
  // storeFolder is the store's folder, read at each use (it is set on opening).
  explicit Owners(const std::string& storeFolder) : dir_(storeFolder) {}

  // Makes and locks this process's file under a new random token.
  bool Register();
  bool registered() const { return fd_ >= 0; }
  // This process's token, empty when it has none.
  const std::string& token() const { return token_; }
  // Whether the process of token still lives. Dead only when its file is gone
  // or its lock free; the file of a dead owner is removed here.
  bool Alive(const std::string& token);
  // Removes this process's file and lets go of its token.
  void Unregister();
  // Closes this process's file and lets go of its token; the file stays (a
  // forked child's copy of the parent's, or one in a store that was replaced).
  void Close();

 private:
  // Whether owner's process still holds the lock on its owner file, which was
  // removed from the folder by hand: found through that process's descriptors.
  bool LockedWithoutFile(const std::string& token);

  const std::string& dir_;
  int fd_ = -1;
  std::string token_;
};

}  // namespace vktm

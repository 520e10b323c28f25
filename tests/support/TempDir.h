// A temporary directory that is removed, with everything in it, when the
// object ends. Tests create every folder they touch through it.
#pragma once
#include <string>
#include <vector>

namespace vtest {

class TempDir {
 public:
  explicit TempDir(const char* tag = "varnel");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string sub(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The per-test-process home: XDG_CONFIG_HOME, XDG_STATE_HOME and the rest
// point below it (set up by TestMain before any test runs).
const std::string& SandboxHome();

// The names in dir (not "." and ".."), sorted bytewise; none when it cannot be read.
std::vector<std::string> SortedNames(const std::string& dir);

// Removes a tree (no symbolic link is followed).
void RemoveTree(const std::string& path);

}  // namespace vtest

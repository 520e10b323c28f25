// What this process holds open, read from /proc/self/fd: a test that closes a
// connection or a handle checks that nothing of its files stays open behind it.
#pragma once
#include <dirent.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace vtest {

// The files and folders this process has open whose paths begin with prefix.
inline std::vector<std::string> OpenPathsUnder(const std::string& prefix) {
  std::vector<std::string> out;
  DIR* d = opendir("/proc/self/fd");
  char target[4096];
  while (dirent* e = d ? readdir(d) : nullptr) {
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)).rfind(prefix, 0) == 0)
      out.emplace_back(target, static_cast<size_t>(n));
  }
  if (d) closedir(d);
  return out;
}

}  // namespace vtest

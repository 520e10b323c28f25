// The folder of the last transacted call, kept open while this process has
// live transactions: a run of calls in one folder then looks up its path
// instead of opening the folder each time. Used under the store's exclusive
// hold; a place that borrows it holds it open until it lets go.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace vktm {

class LastFolder {
 public:
  // The kept descriptor when it is still the folder at path (*st filled), else -1.
  int Borrow(const std::string& path, struct stat* st);
  // Keeps fd (the folder at path) as the last folder, borrowed, when no place
  // uses the one kept; false when it stays the caller's.
  bool Keep(const std::string& path, int fd, const struct stat& st);
  void Release();
  // Closes the kept folder, or once the last borrower lets go.
  void Close();
  // The store's lock was taken afresh: the folder is looked at again.
  void NewHold() { ++holds_; }
  // In a forked child: none of the parent's calls is under way here.
  void ForgetBorrowers() { users_ = 0; }

 private:
  std::string path_;
  int fd_ = -1;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  int users_ = 0;
  bool closing_ = false;  // closed once the last user lets go
  uint64_t holds_ = 0;    // counts the times the store's lock was taken afresh
  uint64_t seenIn_ = 0;   // the hold in which it was last found at path (seen_), 0 none
  struct stat seen_ {};
};

}  // namespace vktm

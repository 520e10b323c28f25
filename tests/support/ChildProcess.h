// Running a program of the build as a child process, as a user would from a
// shell: standard input from /dev/null, standard output and error captured.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace vtest {

struct Result {
  int code = -1;  // exit status, or 128 + the signal that ended it
  std::string out, err;
};

// Everything left to read on fd.
std::string Drain(int fd);
// Starts args[0] with args; *out and *err read its standard output and error.
pid_t Spawn(std::vector<std::string> args, int* out, int* err);
// Runs args to its end and collects what it wrote (outputs must be small:
// standard error is read only after standard output has ended).
Result RunProcess(std::vector<std::string> args);

}  // namespace vtest

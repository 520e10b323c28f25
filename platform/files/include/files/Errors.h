// errno to Win32 error codes. A missing entry is told apart from a missing
// folder by looking at its parent, as Windows reports 2 and 3 differently.
#pragma once
#include <windef.h>

#include <string>

namespace vfiles {

DWORD ErrnoToWin32(int err);
// ENOENT/ENOTDIR for posixPath: 2 when its parent folder exists, else 3.
DWORD MissingError(const std::string& posixPath);
// Maps err for posixPath (ENOENT refined as above), sets it as last error, returns it.
DWORD FailWith(int err, const std::string& posixPath);
// Sets code as last error and returns it.
DWORD Fail(DWORD code);

// A Win32 function's failure in one statement: `return Fail(ERROR_..., FALSE);`
// sets code as last error and returns result, whatever the function returns.
template <typename T>
T Fail(DWORD code, T result) {
  Fail(code);
  return result;
}
// The same for an errno about posixPath, mapped as FailWith above.
template <typename T>
T FailWith(int err, const std::string& posixPath, T result) {
  FailWith(err, posixPath);
  return result;
}

}  // namespace vfiles

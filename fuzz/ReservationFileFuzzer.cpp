// The reservation file reader: any bytes as the file in which live
// transactions publish the names they take (half the inputs with a sound
// magic number, so that the records are read). No crash; with no transaction
// live, no name is refused; and the file, taken over, still publishes a live
// transaction's names and runs a transaction to its end.
#include <stdint.h>
#include <string.h>

#include <string>

#include <fileapi.h>
#include <ktm/Ktm.h>
#include <ktmw32.h>
#include <winbase.h>

#include <files/PathMap.h>

#include "FuzzSandbox.h"
#include "StoreReopen.h"

namespace {

std::u16string W(const std::string& p) { return vfiles::PathFromPosix(p); }

DWORD Create(const std::string& path, HANDLE tx) {
  HANDLE h = tx ? CreateFileTransactedW(W(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                        nullptr, tx, nullptr, nullptr)
                : CreateFileW(W(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(h);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool guarded = (vktm::InstallStoreGuard(), true);
  (void)guarded;
  const std::string state = vfuzz::Sandbox() + "/state", dir = state + "/varnel", demo = vfuzz::Sandbox() + "/demo";
  vfuzz::StartEmpty(state, demo);
  // A store that has run one transaction, then closed, as by an earlier process.
  HANDLE first = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
  if (first == INVALID_HANDLE_VALUE) vfuzz::Fail("a fresh store refused a transaction");
  if (Create(demo + "/a", first) != 0) vfuzz::Fail("a fresh store refused a create");
  CloseHandle(first);
  vfuzz::ReopenStore();

  std::string input(reinterpret_cast<const char*>(data), size);
  if (!input.empty() && (input[0] & 1) && input.size() >= 8) memcpy(input.data(), "VNVRRSV1", 8);
  vfuzz::WriteFile(dir + "/reserved", input);

  // No transaction is live: whatever the file says, every name is free.
  for (const char* n : {"a", "b", "keep"})
    if (Create(demo + "/" + n, nullptr) == 6800) vfuzz::Fail("a name was refused with no transaction live");

  HANDLE tx = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
  if (tx == INVALID_HANDLE_VALUE) vfuzz::Fail("CreateTransaction failed after the file was taken over");
  if (Create(demo + "/made", tx) != 0) vfuzz::Fail("a transacted create failed");
  if (Create(demo + "/made", nullptr) != 6800) vfuzz::Fail("a live transaction's name was not refused");
  if (!CommitTransaction(tx)) vfuzz::Fail("a commit failed");
  CloseHandle(tx);
  std::string made;
  if (!vfuzz::ReadFile(demo + "/made", &made)) vfuzz::Fail("a committed file is missing");
  return 0;
}

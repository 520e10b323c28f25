// The transaction store reader: any bytes as the store's database file. No
// crash; a damaged file is kept aside byte for byte and reported with a clear
// code; a store that opens still runs a transaction to its end.
#include <stdint.h>

#include <string>

#include <fileapi.h>
#include <ktm/Ktm.h>
#include <ktmw32.h>
#include <winbase.h>

#include <files/PathMap.h>

#include "FuzzSandbox.h"
#include "StoreReopen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool guarded = (vktm::InstallStoreGuard(), true);
  (void)guarded;
  const std::string state = vfuzz::Sandbox() + "/state", dir = state + "/varnel", demo = vfuzz::Sandbox() + "/demo";
  vfuzz::StartEmpty(state, demo);
  vfuzz::WriteFile(demo + "/keep", "keep");
  const std::string input(reinterpret_cast<const char*>(data), size);
  vfuzz::WriteFile(dir + "/txn.db", input);

  // A plain listing first: it opens the store and completes any cut-off commit.
  WIN32_FIND_DATAW fd;
  std::u16string pattern = vfiles::PathFromPosix(demo) + u"\\*";
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoStandard, &fd, FindExSearchNameMatch, nullptr, 0);
  if (find != INVALID_HANDLE_VALUE) {
    while (FindNextFileW(find, &fd)) {
    }
    FindClose(find);
  }

  HANDLE tx = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
  if (tx == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    if (e != ERROR_RM_METADATA_CORRUPT && e != ERROR_RM_NOT_ACTIVE) vfuzz::Fail("CreateTransaction failed with an unclear code");
  } else {
    std::u16string name = vfiles::PathFromPosix(demo + "/made");
    HANDLE h = CreateFileTransactedW(name.c_str(), GENERIC_READ, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr,
                                     tx, nullptr, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      if (CommitTransaction(tx)) {
        std::string made;
        if (!vfuzz::ReadFile(demo + "/made", &made)) vfuzz::Fail("a committed file is missing");
      }
    }
    CloseHandle(tx);
  }

  for (const auto& n : vfuzz::Names(dir)) {
    if (n.rfind("txn.db.damaged-", 0) != 0 || (n.size() > 4 && n.compare(n.size() - 4, 4, "-wal") == 0)) continue;
    std::string kept;
    if (!vfuzz::ReadFile(dir + "/" + n, &kept) || kept != input) vfuzz::Fail("a damaged store was not kept as it was");
  }
  return 0;
}

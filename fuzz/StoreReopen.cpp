// The store keeps its connection for the life of the process and offers no
// public way to drop it, so this fuzzing-only file reaches its private parts. The
// standard headers come first so that only Store.h sees the redefinition.
#include <sqlite3.h>
#include <sys/types.h>
#include <windef.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <files/Guard.h>

#define private public
#include "Store.h"
#undef private

#include "StoreReopen.h"

#include "FuzzSandbox.h"

namespace vfuzz {

void ReopenStore() {
  vktm::Store& s = vktm::Store::Get();
  std::lock_guard<std::recursive_mutex> g(s.mu_);
  s.LetGoOfStore(false);  // the connection, the lock and owner descriptors, the transactions known
}

void StartEmpty(const std::string& state, const std::string& demo) {
  ReopenStore();
  RemoveTree(state);
  RemoveTree(demo);
  MakeDir(state);
  MakeDir(state + "/varnel");
  MakeDir(demo);
}

}  // namespace vfuzz

namespace vfuzz {

const char* StoreOwner() { return vktm::Store::Get().owners_.token().c_str(); }

}  // namespace vfuzz

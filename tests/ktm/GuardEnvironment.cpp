// The program's processes honour other processes' transactions from their
// start (the module registration installs the guard); so do the tests', so
// that a plain call's check does not depend on an earlier test having begun
// a transaction, and each test also passes on its own.
#include <gtest/gtest.h>

#include <ktm/Ktm.h>

namespace {

class GuardEnvironment : public testing::Environment {
 public:
  void SetUp() override { vktm::InstallStoreGuard(); }
};

const testing::Environment* const kGuard = testing::AddGlobalTestEnvironment(new GuardEnvironment);

}  // namespace

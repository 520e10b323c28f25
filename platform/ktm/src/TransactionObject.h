// A transaction handle's kernel object. When its last handle is closed, a
// transaction that was neither committed nor rolled back is rolled back.
#pragma once
#include <core/Handles.h>

#include <cstdint>
#include <memory>
#include <string>

namespace vktm {

class TransactionObject : public vcore::KernelObject {
 public:
  TransactionObject(int64_t id, std::string owner) : id_(id), owner_(std::move(owner)) {}
  ~TransactionObject() override;
  const char* TypeName() const override { return "Transaction"; }
  int64_t id() const { return id_; }
  const std::string& owner() const { return owner_; }

 private:
  int64_t id_;
  std::string owner_;  // the token it was begun under (Store::Begin)
};

// The transaction behind h: 0 and its id, or ERROR_INVALID_HANDLE /
// ERROR_TRANSACTION_NOT_ACTIVE (finished or expired).
DWORD ActiveTransaction(HANDLE h, int64_t* id);

}  // namespace vktm

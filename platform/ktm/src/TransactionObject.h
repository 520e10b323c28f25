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
  TransactionObject(int64_t id, std::string owner, DWORD timeoutMs = 0, std::u16string description = {})
      : id_(id), owner_(std::move(owner)), timeoutMs_(timeoutMs), description_(std::move(description)) {}
  ~TransactionObject() override;
  const char* TypeName() const override { return "Transaction"; }
  int64_t id() const { return id_; }
  const std::string& owner() const { return owner_; }
  // As given to CreateTransaction, for GetTransactionInformation.
  DWORD timeoutMs() const { return timeoutMs_; }
  const std::u16string& description() const { return description_; }

 private:
  int64_t id_;
  std::string owner_;  // the token it was begun under (Store::Begin)
  DWORD timeoutMs_;
  std::u16string description_;
};

// The transaction behind h: 0 and its id, or ERROR_INVALID_HANDLE /
// ERROR_TRANSACTION_NOT_ACTIVE (finished or expired).
DWORD ActiveTransaction(HANDLE h, int64_t* id);

}  // namespace vktm

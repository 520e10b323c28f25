// Transaction handles and the KTM functions over the store.
#include "TransactionObject.h"

#include <ktmw32.h>
#include <winbase.h>

#include <files/Errors.h>

#include <ktm/Ktm.h>

#include <algorithm>

#include "Store.h"

namespace vktm {

// The state is asked first, so a transaction already committed or rolled back is left as it ended.
// The owner token goes along with the id because a number alone could belong to a transaction of a
// later store.
TransactionObject::~TransactionObject() {
  Store& s = Store::Get();
  if (s.State(id_) == kActive) s.RollbackClosed(id_, owner_);
}

// The id is written before the activity and owner checks, so a caller may find it set even when an
// error is returned; only an invalid handle leaves it untouched.
DWORD ActiveTransaction(HANDLE h, int64_t* id) {
  auto tx = vcore::LookupHandleAs<TransactionObject>(h);
  if (!tx) return ERROR_INVALID_HANDLE;
  *id = tx->id();
  if (DWORD e = Store::Get().CheckActive(*id)) return e;
  // The same number in a store begun since the handle's was removed is another transaction.
  return Store::Get().IsOwner(tx->owner()) ? 0 : ERROR_TRANSACTION_NOT_ACTIVE;
}

void InstallStoreGuard() { vfiles::InstallGuard(&Store::Get()); }
int PutBackSetAside(const std::string& path) { return Store::Get().PutBackSetAside(path); }

}  // namespace vktm

using vktm::Store;
using vktm::TransactionObject;
using vfiles::Fail;

HANDLE WINAPI CreateTransaction(LPSECURITY_ATTRIBUTES, LPGUID, DWORD CreateOptions, DWORD, DWORD, DWORD Timeout,
                                LPWSTR Description) {
  if (CreateOptions & ~static_cast<DWORD>(TRANSACTION_DO_NOT_PROMOTE)) return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  // Comes before Begin, so the guard is requested before this call's transaction exists.
  vktm::InstallStoreGuard();
  int64_t id;
  std::string owner;
  if (DWORD e = Store::Get().Begin(Timeout, &id, &owner)) return Fail(e, INVALID_HANDLE_VALUE);
  SetLastError(ERROR_SUCCESS);
  std::u16string description = Description ? std::u16string(Description) : std::u16string();
  return vcore::InsertHandle(std::make_shared<TransactionObject>(id, std::move(owner), Timeout, std::move(description)));
}

// Does the work of both ending functions. The handle stays open whatever the outcome; after a
// failure that leaves the transaction active, closing the last handle still rolls it back.
static BOOL Finish(HANDLE h, bool commit) {
  auto tx = vcore::LookupHandleAs<TransactionObject>(h);
  if (!tx) return Fail(ERROR_INVALID_HANDLE, FALSE);
  Store& s = Store::Get();
  DWORD e = commit ? s.Commit(tx->id(), tx->owner()) : s.Rollback(tx->id(), tx->owner());
  if (e) return Fail(e, FALSE);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI CommitTransaction(HANDLE TransactionHandle) { return Finish(TransactionHandle, true); }
BOOL WINAPI RollbackTransaction(HANDLE TransactionHandle) { return Finish(TransactionHandle, false); }

BOOL WINAPI GetTransactionInformation(HANDLE h, PDWORD Outcome, PDWORD IsolationLevel, PDWORD IsolationFlags,
                                      PDWORD Timeout, DWORD BufferLength, LPWSTR Description) {
  auto tx = vcore::LookupHandleAs<TransactionObject>(h);
  if (!tx) return Fail(ERROR_INVALID_HANDLE, FALSE);
  // BufferLength counts bytes; a description that does not fit with its zero fills nothing.
  const std::u16string& text = tx->description();
  // For "abc" the need is (3 + 1) * 2 = 8 bytes, so 7 is refused before an output is written. With
  // a null Description the length is not looked at.
  if (Description && BufferLength < (text.size() + 1) * sizeof(WCHAR)) return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  // Its error is not passed on: an ended transaction can still be queried, and its outcome comes
  // from the state read next.
  Store::Get().CheckActive(tx->id());  // lets an expired transaction end first
  int state = Store::Get().State(tx->id());
  // A commit or an undoing still under way also counts as undetermined, like an active
  // transaction.
  if (Outcome)
    *Outcome = state == vktm::kCommitted ? TransactionOutcomeCommitted
             : state == vktm::kAborted   ? TransactionOutcomeAborted
                                         : TransactionOutcomeUndetermined;
  if (IsolationLevel) *IsolationLevel = 0;
  if (IsolationFlags) *IsolationFlags = 0;
  if (Timeout) *Timeout = tx->timeoutMs();
  if (Description) {
    std::copy(text.begin(), text.end(), Description);
    Description[text.size()] = 0;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Lets a fuzzer start the transaction store afresh for each input, as the next
// process to use it would: the connection and the lock descriptors are dropped.
#pragma once
#include <string>

namespace vfuzz {

void ReopenStore();

// ReopenStore, then an empty store folder (state/varnel) and an empty demo folder.
void StartEmpty(const std::string& state, const std::string& demo);

}  // namespace vfuzz

namespace vfuzz {

// This process's owner token in the store ("" before its first transaction).
const char* StoreOwner();

}  // namespace vfuzz

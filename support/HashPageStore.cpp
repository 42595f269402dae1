#include "support/HashPageStore.h"

namespace nuvix {

// Placeholder until the page store lands.
struct KeyList::Chunk {};
const char* KeyList::NextKey() { return nullptr; }
void KeyList::Clear() {}
void KeyList::Append(const char*, int32_t) {}

HashPageStore::HashPageStore() = default;
HashPageStore::~HashPageStore() = default;
int HashPageStore::Put(const char*, const void*, int32_t) { return -1; }
int HashPageStore::Get(const char*, void*, int32_t) { return -1; }
int HashPageStore::Remove(const char*, void*) { return -1; }
int HashPageStore::CollectKeys(KeyList&) { return 0; }

}  // namespace nuvix

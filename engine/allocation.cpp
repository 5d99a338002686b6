// The default allocation hooks: zero-filled storage from the C runtime.
#include "engine/allocation.h"

#include <cstdlib>

namespace orvz {

void *default_alloc(void *, std::uint32_t items, std::uint32_t size) { return std::calloc(items, size); }

void default_free(void *, void *address) { std::free(address); }

} // namespace orvz

// The default allocation hooks installed when a record has none.
#pragma once

#include <cstdint>

namespace orvz {

void *default_alloc(void *opaque, std::uint32_t items, std::uint32_t size); // calloc
void default_free(void *opaque, void *address);                           // free

} // namespace orvz

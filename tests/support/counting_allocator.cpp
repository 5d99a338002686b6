// A test allocator that counts live blocks and bytes, and can fail the k-th allocation.
#include "tests/support/counting_allocator.h"

#include <cstdlib>
#include <cstring>

namespace orvz_test {

// Attempts are counted before the failure test, so after 5 calls fail_at(1) stores 6 and just the
// next call fails. The size kept in live_ is what release later subtracts.
void *CountingAllocator::alloc(void *opaque, std::uint32_t items, std::uint32_t size) {
    auto *self = static_cast<CountingAllocator *>(opaque);
    ++self->calls_;
    if (self->fail_all_ || (self->fail_at_ != 0 && self->calls_ == self->fail_at_)) return nullptr;
    const std::size_t bytes = static_cast<std::size_t>(items) * size;
    // malloc(0) may return null, which would pass for a failure, so an empty request gets one byte
    // but is recorded as 0.
    void *p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr) return nullptr;
    std::memset(p, self->fill_, bytes);
    self->live_[p] = bytes;
    self->live_bytes_ += bytes;
    if (self->live_bytes_ > self->peak_bytes_) self->peak_bytes_ = self->live_bytes_;
    return p;
}

void CountingAllocator::release(void *opaque, void *address) {
    auto *self = static_cast<CountingAllocator *>(opaque);
    ++self->frees_;
    auto it = self->live_.find(address);
    // Null, unknown and already released addresses end here, counted but not passed to free.
    if (it == self->live_.end()) {
        ++self->bad_frees_;
        return;
    }
    self->live_bytes_ -= it->second;
    self->live_.erase(it);
    std::free(address);
}

} // namespace orvz_test

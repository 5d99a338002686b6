// A test allocator that counts live blocks and bytes, and can fail the k-th allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "engine/orvzlib.h"

namespace orvz_test {

// Install with install(strm) before Init; the record's opaque points at the allocator.
class CountingAllocator {
public:
    // 0 = never fail; k = the k-th allocation from now on (1-based) returns null.
    void fail_at(int k) { fail_at_ = k == 0 ? 0 : calls_ + k; }
    // When set, every allocation from now on fails.
    void fail_all(bool on) { fail_all_ = on; }
    // Fill new blocks with this byte instead of zeros (a hook need not zero memory).
    void fill_with(int byte) { fill_ = byte; }

    void install(z_stream_s &strm) {
        strm.zalloc = &CountingAllocator::alloc;
        strm.zfree = &CountingAllocator::release;
        strm.opaque = this;
    }

    int calls() const { return calls_; }           // allocation attempts so far
    int live_blocks() const { return static_cast<int>(live_.size()); }
    std::size_t live_bytes() const { return live_bytes_; }
    std::size_t peak_bytes() const { return peak_bytes_; }
    int frees() const { return frees_; }
    int bad_frees() const { return bad_frees_; }    // frees of addresses never handed out

    static void *alloc(void *opaque, std::uint32_t items, std::uint32_t size);
    static void release(void *opaque, void *address);

private:
    int calls_ = 0;
    int fail_at_ = 0;
    bool fail_all_ = false;
    int fill_ = 0;
    int frees_ = 0;
    int bad_frees_ = 0;
    std::size_t live_bytes_ = 0;
    std::size_t peak_bytes_ = 0;
    std::map<void *, std::size_t> live_;
};

} // namespace orvz_test

// The C++ header stands alone: included first, in the installed form, it must name nothing of the
// engine's C interface, so that a program can declare those generic names for another library.
#include <orvzlib/decompressor.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

// Names another library might declare differently (zlib's own headers use several of them).
// Each clashes with the engine header's declaration if decompressor.h brings it in.
typedef int z_stream_s;
typedef int gzip_header_s;
typedef int internal_state;
typedef int alloc_func;
typedef int free_func;
enum { RESULT_OK = 100, RESULT_STREAM_END, RESULT_DATA_ERROR, FLUSH_FINISH, FRAMING_RAW, FRAMING_ZLIB };

#ifdef ORVZLIB_VERSION
#error "decompressor.h leaks the engine's version text"
#endif
#ifdef ORVZLIB_STREAM_SIZE
#error "decompressor.h leaks the engine's record size"
#endif
#ifndef ORVZLIB_VERSION_NUMBER
#error "decompressor.h must give the numeric version"
#endif
static_assert(ORVZLIB_VERSION_NUMBER ==
              ORVZLIB_VERSION_MAJOR * 10000 + ORVZLIB_VERSION_MINOR * 100 + ORVZLIB_VERSION_PATCH);

namespace {

// Results and framings keep the engine's numbers, which callers may have stored or logged.
TEST(PublicHeaders, DecompressorHeaderStandsAloneAndDecodes) {
    static_assert(static_cast<int>(OrvZlib::Result::DataError) == -3);
    static_assert(static_cast<int>(OrvZlib::Framing::Auto) == 3);
    // 78 01: zlib header; 01 02 00 FD FF: final stored block of 2 bytes; "hi"; Adler-32 of "hi".
    const std::array<std::uint8_t, 13> stream = {0x78, 0x01, 0x01, 0x02, 0x00, 0xfd, 0xff,
                                                 'h',  'i',  0x01, 0x3b, 0x00, 0xd2};
    OrvZlib::Decompressor d;
    std::array<std::uint8_t, 8> out{};
    const OrvZlib::StreamResult r = d.decompress(stream, out);
    EXPECT_EQ(r.result, OrvZlib::Result::StreamEnd);
    EXPECT_EQ(r.produced, 2u);
    EXPECT_EQ(OrvZlib::to_string(OrvZlib::Result::DataError), "data error");
    EXPECT_EQ(RESULT_OK, 100); // the program's own name, untouched
}

} // namespace

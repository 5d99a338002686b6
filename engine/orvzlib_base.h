/* What every public header of orvzlib shares, and nothing that could clash with another library:
 * the release number as numbers, and the mark on exported declarations. Plain C and C++. */
#ifndef ORVZLIB_BASE_H
#define ORVZLIB_BASE_H

/* The release these headers belong to, the same as the CMake package's version and the
 * pkg-config file's Version (the build refuses to configure when project(VERSION) disagrees).
 * ORVZLIB_VERSION_NUMBER is one comparable number, major * 10000 + minor * 100 + patch, so
 * 1.1.2 is 10102: `#if ORVZLIB_VERSION_NUMBER >= 10200` asks for 1.2.0 or later. */
#define ORVZLIB_VERSION_MAJOR 1
#define ORVZLIB_VERSION_MINOR 1
#define ORVZLIB_VERSION_PATCH 2
#define ORVZLIB_VERSION_NUMBER \
    (ORVZLIB_VERSION_MAJOR * 10000 + ORVZLIB_VERSION_MINOR * 100 + ORVZLIB_VERSION_PATCH)

/* The library is built with hidden visibility; only what carries this mark is exported from the
 * shared library. */
#ifndef ORVZLIB_API
#if defined(_WIN32) && defined(ORVZLIB_SHARED_BUILD)
#define ORVZLIB_API __declspec(dllexport)
#elif defined(__GNUC__) || defined(__clang__)
#define ORVZLIB_API __attribute__((visibility("default")))
#else
#define ORVZLIB_API
#endif
#endif

#endif /* ORVZLIB_BASE_H */

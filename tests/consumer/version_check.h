/* Shared by the C and C++ consumers: the headers' release number must be the one the package
 * manager reported, passed in as PACKAGE_VERSION (CMake's orvzlib_VERSION, or
 * `pkg-config --modversion orvzlib`). Returns 0 when they agree. */
#ifndef ORVZLIB_CONSUMER_VERSION_CHECK_H
#define ORVZLIB_CONSUMER_VERSION_CHECK_H

#include <stdio.h>
#include <string.h>

#include <orvzlib/orvzlib_base.h>

#define CONSUMER_TEXT(x) #x
#define CONSUMER_NUMBER_TEXT(x) CONSUMER_TEXT(x)
#define CONSUMER_HEADER_VERSION                                                                  \
    CONSUMER_NUMBER_TEXT(ORVZLIB_VERSION_MAJOR)                                                  \
    "." CONSUMER_NUMBER_TEXT(ORVZLIB_VERSION_MINOR) "." CONSUMER_NUMBER_TEXT(ORVZLIB_VERSION_PATCH)

#if ORVZLIB_VERSION_NUMBER != ORVZLIB_VERSION_MAJOR * 10000 + ORVZLIB_VERSION_MINOR * 100 + ORVZLIB_VERSION_PATCH
#error "ORVZLIB_VERSION_NUMBER does not follow from the major, minor and patch numbers"
#endif

static int check_version(void) {
    if (strcmp(PACKAGE_VERSION, CONSUMER_HEADER_VERSION) != 0) {
        fprintf(stderr, "the package says version %s, the headers %s\n", PACKAGE_VERSION,
                CONSUMER_HEADER_VERSION);
        return 1;
    }
    return 0;
}

#endif

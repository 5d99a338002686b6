# A Debian package of everything `cmake --install` puts in place: the library, its public
# headers, the CMake package, orvzlib.pc and the orvz tool. scripts/package-deb.sh builds it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvzlib)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION} for VNC viewers")
set(CPACK_PACKAGE_DESCRIPTION
  "orvzlib decodes zlib-format (RFC 1950/1951) streams incrementally, one stream across many\ncalls, with untrusted input. The package holds the library, its C and C++ headers, a CMake\npackage, a pkg-config file and the orvz command-line tool.")
set(CPACK_PACKAGE_CONTACT "orvzlib developers <orvzlib@invalid>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
# The tool's run-time dependencies (libc, libstdc++) as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

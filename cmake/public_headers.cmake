# The public headers, as users include them: #include <orvzlib/NAME.h>. They live in the source
# tree beside the code they belong to (engine/, binding/, access/) and are installed side by side into
# one folder, include/orvzlib/. The build tree gets the same view, so that code here can use
# the installed form too: one forwarding header per public header, in <build>/include/orvzlib/.
set(ORVZLIB_PUBLIC_HEADERS
  engine/orvzlib_base.h
  engine/orvzlib.h
  binding/decompressor.h
  binding/orvzlib_class.h
  access/checkpoint.h
  access/access_index.h
  access/parallel_decode.h)
set(ORVZLIB_BUILD_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)
foreach(header IN LISTS ORVZLIB_PUBLIC_HEADERS)
  get_filename_component(name ${header} NAME)
  # Rewritten only when its text changes, so a new configure run recompiles nothing.
  file(CONFIGURE OUTPUT ${ORVZLIB_BUILD_INCLUDE_DIR}/orvzlib/${name}
    CONTENT "// Build tree only: <orvzlib/${name}> is ${header} of the source tree.\n#include \"${PROJECT_SOURCE_DIR}/${header}\"\n")
endforeach()

# The headers' release number must be the project's: the CMake package's version file and
# orvzlib.pc are written from project(VERSION).
file(STRINGS ${PROJECT_SOURCE_DIR}/engine/orvzlib_base.h ORVZLIB_VERSION_LINES
  REGEX "^#define ORVZLIB_VERSION_(MAJOR|MINOR|PATCH) [0-9]+$")
set(ORVZLIB_HEADER_VERSION "")
foreach(part MAJOR MINOR PATCH)
  string(REGEX MATCH "ORVZLIB_VERSION_${part} ([0-9]+)" _ "${ORVZLIB_VERSION_LINES}")
  list(APPEND ORVZLIB_HEADER_VERSION "${CMAKE_MATCH_1}")
endforeach()
list(JOIN ORVZLIB_HEADER_VERSION "." ORVZLIB_HEADER_VERSION)
if(NOT ORVZLIB_HEADER_VERSION STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "engine/orvzlib_base.h says version ${ORVZLIB_HEADER_VERSION}, project() says "
    "${PROJECT_VERSION}: set ORVZLIB_VERSION_MAJOR/MINOR/PATCH there to the project's version.")
endif()

install(FILES ${ORVZLIB_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvzlib)

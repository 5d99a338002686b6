# The C++ run-time libraries the library's objects need, beyond what a C link brings: those the
# C++ compiler links implicitly and the C compiler does not (with g++: stdc++ and m). A static
# library cannot carry them, so they are named for its users: in the CMake target's link
# interface (a C-only project linking orvzlib::orvzlib gets them) and in orvzlib.pc. This also
# names the right runtime when the library is built with another C++ library (libc++).
set(ORVZLIB_CXX_RUNTIME_LIBS ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
if(CMAKE_C_IMPLICIT_LINK_LIBRARIES AND ORVZLIB_CXX_RUNTIME_LIBS)
  list(REMOVE_ITEM ORVZLIB_CXX_RUNTIME_LIBS ${CMAKE_C_IMPLICIT_LINK_LIBRARIES})
endif()
list(REMOVE_DUPLICATES ORVZLIB_CXX_RUNTIME_LIBS)
# The same as linker flags, for orvzlib.pc.
list(TRANSFORM ORVZLIB_CXX_RUNTIME_LIBS PREPEND "-l" OUTPUT_VARIABLE ORVZLIB_CXX_RUNTIME_FLAGS)
list(JOIN ORVZLIB_CXX_RUNTIME_FLAGS " " ORVZLIB_CXX_RUNTIME_FLAGS)

# orvzlib.pc: relocatable, so an installed tree still works after it is moved or installed
# with `cmake --install --prefix ANYWHERE` (or unpacked from the Debian package elsewhere).
# The prefix is found from the file's own folder, ${pcfiledir}, climbing out of the library
# folder. Absolute library or include folders cannot move with it and are written as they are.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(ORVZLIB_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(ORVZLIB_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(ORVZLIB_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH ORVZLIB_PC_UP "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" ORVZLIB_PC_UP "${ORVZLIB_PC_UP}")
  set(ORVZLIB_PC_PREFIX "\${pcfiledir}/${ORVZLIB_PC_UP}")
  set(ORVZLIB_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(ORVZLIB_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
# The C++ runtime (cmake/cxx_runtime.cmake): a static library is all a user has, so even a plain
# `pkg-config --libs` names it (a C program links with gcc); a shared library carries its own
# dependency on it, so only a static link of everything (--static) needs it.
if(BUILD_SHARED_LIBS)
  set(ORVZLIB_PC_LIBS "")
  set(ORVZLIB_PC_LIBS_PRIVATE " ${ORVZLIB_CXX_RUNTIME_FLAGS}")
else()
  set(ORVZLIB_PC_LIBS " ${ORVZLIB_CXX_RUNTIME_FLAGS}")
  set(ORVZLIB_PC_LIBS_PRIVATE "")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/orvzlib.pc.in ${PROJECT_BINARY_DIR}/orvzlib.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/orvzlib.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

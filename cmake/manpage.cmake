# orvz.1, the tool's manual page, made from `orvz --help` and `orvz --version` by help2man, so it
# always says what the built tool says. Installed beside the tool; without help2man (a Debian
# package) the build goes on without the page.
if(NOT TARGET orvz OR CMAKE_CROSSCOMPILING)
  return()
endif()
find_program(ORVZLIB_HELP2MAN help2man)
if(NOT ORVZLIB_HELP2MAN)
  message(STATUS "help2man not found: no manual page for orvz (apt-get install help2man)")
  return()
endif()
set(ORVZLIB_MAN_PAGE ${PROJECT_BINARY_DIR}/man/orvz.1)
add_custom_command(OUTPUT ${ORVZLIB_MAN_PAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
  COMMAND ${ORVZLIB_HELP2MAN} --no-info --section=1
    "--name=decompress zlib streams, gzip files and raw deflate data"
    "--source=orvzlib ${PROJECT_VERSION}" "--manual=User Commands"
    --output=${ORVZLIB_MAN_PAGE}.tmp $<TARGET_FILE:orvz>
  COMMAND ${CMAKE_COMMAND} -E rename ${ORVZLIB_MAN_PAGE}.tmp ${ORVZLIB_MAN_PAGE}
  DEPENDS orvz
  COMMENT "Writing the orvz manual page with help2man"
  VERBATIM)
add_custom_target(orvz_man_page ALL DEPENDS ${ORVZLIB_MAN_PAGE})
install(FILES ${ORVZLIB_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Run by CTest: what users read names things as they use them. The READMEs give `npm pack` a
# path (npm reads a bare "dir/name" as a GitHub repository), README.md names every installed
# header as <orvzlib/NAME>, and neither the READMEs nor the installed headers' comments name a
# public header by its folder in the source tree, which installs flat into include/orvzlib/.
#
#   cmake -DSOURCE_DIR=dir -DPUBLIC_HEADERS="engine/orvzlib.h;..." -DCHECKED_HEADERS="..." -P user_docs.cmake
foreach(var SOURCE_DIR PUBLIC_HEADERS CHECKED_HEADERS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "user_docs.cmake needs -D${var}=...")
  endif()
endforeach()

set(failures "")
set(readmes README.md wasm/README.md)
foreach(doc IN LISTS readmes)
  file(STRINGS ${SOURCE_DIR}/${doc} lines REGEX "npm pack ")
  foreach(line IN LISTS lines)
    if(line MATCHES "npm pack +([^ `]+)")
      set(target ${CMAKE_MATCH_1})
      if(NOT target MATCHES "^(\\./|\\.\\./|/|-)")
        string(APPEND failures "${doc}: `npm pack ${target}` is read as a GitHub name; write ./${target}\n")
      endif()
    endif()
  endforeach()
endforeach()

file(READ ${SOURCE_DIR}/README.md readme)
set(source_paths "")
foreach(header IN LISTS PUBLIC_HEADERS)
  get_filename_component(name ${header} NAME)
  string(FIND "${readme}" "<orvzlib/${name}>" at)
  if(at EQUAL -1)
    string(APPEND failures "README.md does not list <orvzlib/${name}>\n")
  endif()
  list(APPEND source_paths ${header})
endforeach()

foreach(file IN LISTS readmes CHECKED_HEADERS)
  file(STRINGS ${SOURCE_DIR}/${file} lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    # In a header only its comments are for users; its #include lines are the build's.
    if(file MATCHES "\\.h$" AND NOT line MATCHES "^ *(//|/?\\*)")
      continue()
    endif()
    foreach(path IN LISTS source_paths)
      string(FIND "${line}" "${path}" at)
      get_filename_component(name ${path} NAME)
      if(NOT at EQUAL -1)
        string(APPEND failures "${file}:${number}: names ${path}; users include it as <orvzlib/${name}>\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()

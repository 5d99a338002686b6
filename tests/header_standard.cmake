# Run by CTest: each C++ public header that needs C++20, compiled as C++17, must stop at its own
# #error saying so (not at some later line about std::span); the engine header must still compile
# as C++98 and C++11, and the binding class's as C++17, warning-free, for the older programs that
# use them.
#
#   cmake -DCXX=compiler -DINCLUDE_DIR=<build>/include -DWORK_DIR=dir -DHEADERS="a.h;b.h" -P header_standard.cmake
foreach(var CXX INCLUDE_DIR WORK_DIR HEADERS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "header_standard.cmake needs -D${var}=...")
  endif()
endforeach()
file(MAKE_DIRECTORY ${WORK_DIR})

# compile(NAME STD OUT_RESULT OUT_TEXT): a file that includes <orvzlib/NAME>, checked for syntax only.
function(compile name std out_result out_text)
  set(source ${WORK_DIR}/include_${name}.cpp)
  file(WRITE ${source} "#include <orvzlib/${name}>\n")
  execute_process(
    COMMAND ${CXX} -std=${std} -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I${INCLUDE_DIR} ${source}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_text} "${output}" PARENT_SCOPE)
endfunction()

set(failures "")
foreach(header IN LISTS HEADERS)
  compile(${header} c++17 result text)
  set(wanted "<orvzlib/${header}> needs C++20: compile with -std=c++20")
  if(result EQUAL 0)
    string(APPEND failures "<orvzlib/${header}> compiled as C++17; it must refuse with \"${wanted}\"\n")
  else()
    # Its own #error must be the first complaint, before anything it includes has one.
    string(REGEX MATCH "[^\n]*error[^\n]*" first_error "${text}")
    string(FIND "${first_error}" "${wanted}" own)
    if(own EQUAL -1)
      string(APPEND failures "<orvzlib/${header}> as C++17 failed, but not first with \"${wanted}\":\n${text}\n")
    endif()
  endif()
  compile(${header} c++20 result text)
  if(NOT result EQUAL 0)
    string(APPEND failures "<orvzlib/${header}> does not compile alone as C++20:\n${text}\n")
  endif()
endforeach()
foreach(std c++98 c++11)
  compile(orvzlib.h ${std} result text)
  if(NOT result EQUAL 0)
    string(APPEND failures "<orvzlib/orvzlib.h> does not compile as ${std}:\n${text}\n")
  endif()
endforeach()
# The binding class's header has never needed C++20; hosts built as C++17 keep using it.
compile(orvzlib_class.h c++17 result text)
if(NOT result EQUAL 0)
  string(APPEND failures "<orvzlib/orvzlib_class.h> does not compile as c++17:\n${text}\n")
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()

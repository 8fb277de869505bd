# Fails when a header could drag a heavy third-party include into the files that include it.
#
#   cmake -DROOTS="<dir>;<dir>" -P cmake/CheckHeavyIncludes.cmake
#   cmake -DROOTS=<dir> -DEXPECT=<file> -P cmake/CheckHeavyIncludes.cmake
#
# With EXPECT the run passes only when it finds exactly the problems listed in that file, one a
# line, paths relative to the root (how the check's own test proves it catches what it should).
#
# Asio, Beast, Process, CLI11 and SpiderMonkey cost several seconds of compile time in every
# translation unit that sees them (the Beast WebSocket unit alone takes over a minute), and a header
# passes its includes on to everything that includes it, and on to what includes those. So:
#   - no header (.hpp, .h) under ROOTS includes one of them; the one exception is
#     <boost/asio/awaitable.hpp>, the coroutine type every async signature names;
#   - a header may opt out with the line "// heavy-includes: private" when it serves only the
#     .cpp files of its own folder (runtime internals, say); the check then holds it to that: a
#     private header included by another header, or by a file of another folder, fails too.
# Heavy code lives in a .cpp behind a plain interface; STACK.md says how each library is wrapped.

include(${CMAKE_CURRENT_LIST_DIR}/ExpectedProblems.cmake)

cmake_minimum_required(VERSION 3.25)

if(NOT ROOTS)
  message(FATAL_ERROR "CheckHeavyIncludes: pass -DROOTS=<dir>[;<dir>...]")
endif()

set(heavy_regex "^(boost/asio|boost/beast|boost/process|CLI/|jsapi\\.h|js/|mozilla/)")
set(allowed_heavy "boost/asio/awaitable.hpp")

set(files "")
foreach(root ${ROOTS})
  file(GLOB_RECURSE found LIST_DIRECTORIES false ${root}/*.hpp ${root}/*.h ${root}/*.cpp)
  list(APPEND files ${found})
endforeach()

set(problems "")
set(private_headers "")
foreach(file ${files})
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]|heavy-includes: private")
  get_filename_component(ext ${file} LAST_EXT)
  set(is_header FALSE)
  if(ext STREQUAL ".hpp" OR ext STREQUAL ".h")
    set(is_header TRUE)
  endif()
  set(private FALSE)
  set(heavy_here "")
  set(includes "")
  foreach(line ${lines})
    if(line MATCHES "heavy-includes: private")
      set(private TRUE)
    elseif(line MATCHES "#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"]")
      set(target ${CMAKE_MATCH_1})
      list(APPEND includes ${target})
      if(target MATCHES "${heavy_regex}" AND NOT target IN_LIST allowed_heavy)
        list(APPEND heavy_here ${target})
      endif()
    endif()
  endforeach()
  # Remembered per file for the second pass (which headers include which).
  string(MAKE_C_IDENTIFIER "${file}" key)
  set(includes_of_${key} "${includes}")
  if(is_header AND heavy_here)
    if(private)
      list(APPEND private_headers ${file})
    else()
      list(JOIN heavy_here ", " heavy_text)
      list(APPEND problems "${file} includes ${heavy_text}: move it into a .cpp behind a plain interface")
    endif()
  endif()
endforeach()

# A private header's includers: matched by the path a file names it with ("platform/async/x.hpp"
# from anywhere, or "x.hpp" beside it).
foreach(header ${private_headers})
  get_filename_component(header_dir ${header} DIRECTORY)
  get_filename_component(header_name ${header} NAME)
  foreach(file ${files})
    if(file STREQUAL header)
      continue()
    endif()
    string(MAKE_C_IDENTIFIER "${file}" key)
    get_filename_component(file_dir ${file} DIRECTORY)
    set(names_it FALSE)
    foreach(target ${includes_of_${key}})
      get_filename_component(target_name ${target} NAME)
      if(NOT target_name STREQUAL header_name)
        continue()
      endif()
      # Resolve against the includer's folder and against each root's parents of the header.
      if(EXISTS ${file_dir}/${target})
        get_filename_component(resolved ${file_dir}/${target} REALPATH)
      else()
        string(LENGTH "${target}" target_length)
        string(LENGTH "${header}" header_length)
        math(EXPR start "${header_length} - ${target_length}")
        set(resolved "")
        if(start GREATER 0)
          string(SUBSTRING "${header}" ${start} -1 tail)
          math(EXPR slash "${start} - 1")
          string(SUBSTRING "${header}" ${slash} 1 before)
          if(tail STREQUAL target AND before STREQUAL "/")
            set(resolved ${header})
          endif()
        endif()
      endif()
      get_filename_component(header_real ${header} REALPATH)
      if(resolved STREQUAL header OR resolved STREQUAL header_real)
        set(names_it TRUE)
      endif()
    endforeach()
    if(NOT names_it)
      continue()
    endif()
    get_filename_component(ext ${file} LAST_EXT)
    if(NOT ext STREQUAL ".cpp")
      list(APPEND problems "${header} is private to its folder's .cpp files but the header ${file} includes it: include it from a .cpp only")
    elseif(NOT file_dir STREQUAL header_dir)
      list(APPEND problems "${header} is private to its folder's .cpp files but ${file} (another folder) includes it: give that folder a plain interface instead")
    endif()
  endforeach()
endforeach()

if(EXPECT)
  list(GET ROOTS 0 root)
  set(found "")
  foreach(problem ${problems})
    string(REPLACE "${root}/" "" problem "${problem}")
    list(APPEND found "${problem}")
  endforeach()
  check_expected_problems(${EXPECT} ${found})
  return()
endif()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "Heavy includes in headers:\n  ${text}")
endif()
list(LENGTH files count)
message(STATUS "No header drags in Asio, Beast, Process, CLI11 or SpiderMonkey (${count} files checked)")

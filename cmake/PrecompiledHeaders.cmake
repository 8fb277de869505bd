# Precompiled headers: the standard and third-party headers that most translation units parse are
# parsed once per build tree instead of once per file.
#
# Measured on this tree (clang-16, Debug, ASan+UBSan): nlohmann/json.hpp costs 3-4 s of compile
# time in each file that sees it (two thirds of them do, through platform/json/json.hpp),
# boost/asio/awaitable.hpp (in every async signature) and gtest/gtest.h 2-3 s each, the common
# standard headers another 1-2 s. Precompiled, a typical file compiles in about half the time.
# Only headers that never change with our code go here: our own headers would make every edit
# rebuild everything, and would let a file see a component it did not declare.
#
# Two headers are built: one for the program's code, and one that adds GoogleTest for the targets
# linking it. A precompiled header only serves compile commands whose language options and macros
# match its own: it is built with the tree's shared options (the top-level CMakeLists.txt), and
# -pthread is set for every file so that targets without threads match too.
#
# Why not target_precompile_headers: the header it builds names files of its own build tree, so
# ccache cannot give one tree's header to another, and a header taken from another tree's cache
# entry fails once that tree is gone. Built as below, the header is the same bytes in every build
# tree with the same options, and the files compiled with it hit the cache shared by every
# worktree (ccache's sloppiness for precompiled headers is set beside the launcher in the
# top-level CMakeLists.txt).
option(TAVIK_PCH "Precompile the heaviest standard and third-party headers" ON)

set(tavik_pch_headers
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <deque> <filesystem> <fstream>
  <functional> <map> <memory> <mutex> <optional> <set> <string> <string_view> <unordered_map>
  <unordered_set> <utility> <variant> <vector>
  <nlohmann/json.hpp> <boost/asio/awaitable.hpp>)

if(TAVIK_PCH)
  add_compile_options(-pthread)
endif()

# tavik_pch_build(<name> HEADERS ... [DEFINES ...]): <build>/pch/<name>.pch, and a target of that
# name building it.
function(tavik_pch_build name)
  cmake_parse_arguments(ARG "" "" "HEADERS;DEFINES" ${ARGN})
  # The options every file of the tree is compiled with, in the order CMake writes them.
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}}")
  get_directory_property(options DIRECTORY ${PROJECT_SOURCE_DIR} COMPILE_OPTIONS)
  set(defines "")
  foreach(define ${ARG_DEFINES})
    list(APPEND defines -D${define})
  endforeach()
  set(includes "")
  foreach(header ${ARG_HEADERS})
    string(REGEX REPLACE "^<(.*)>$" "\\1" header "${header}")
    list(APPEND includes -include ${header})
  endforeach()
  set(output ${PROJECT_BINARY_DIR}/pch/${name}.pch)
  # The header names only system files and /dev/null (its empty main file), and the working
  # directory it records is /: nothing in it depends on where the tree or the build is.
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E chdir /
            ${CMAKE_CXX_COMPILER} ${flags} ${options} ${defines} ${CMAKE_CXX20_STANDARD_COMPILE_OPTION}
            -Xclang -fno-pch-timestamp -fpch-instantiate-templates ${includes}
            -x c++-header /dev/null -Xclang -emit-pch -MD -MT ${output} -MF ${output}.d -o ${output}
    # /dev/null is newer than the header after every boot; it is not a dependency.
    COMMAND sed -i -e "s| /dev/null\\b||g" ${output}.d
    DEPFILE ${output}.d
    COMMENT "Precompiling the shared headers (${name})"
    VERBATIM COMMAND_EXPAND_LISTS)
  add_custom_target(${name} DEPENDS ${output})
  set(${name}_file ${output} PARENT_SCOPE)
endfunction()

# Every target below `dir`, recursively.
function(tavik_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child ${children})
    tavik_collect_targets(${child} child_targets)
    list(APPEND targets ${child_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(tavik_pch_use target pch pch_file)
  target_compile_options(${target} PRIVATE "SHELL:-Xclang -include-pch -Xclang ${pch_file}")
  add_dependencies(${target} ${pch})
  # A rebuilt header recompiles its users (the compiler's dependency lists do not name it).
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(source ${sources})
    if(source MATCHES "\\.cpp$")
      set_property(SOURCE ${source} DIRECTORY ${source_dir} APPEND PROPERTY OBJECT_DEPENDS ${pch_file})
    endif()
  endforeach()
endfunction()

# Call once, after every target is defined: gives each C++ library and executable of the tree the
# precompiled header that fits it (the GoogleTest one for targets linking GoogleTest). A target
# compiled with language options of its own (another standard, no exceptions, other macros that
# the standard headers read) cannot use it: set_target_properties(<t> PROPERTIES TAVIK_NO_PCH ON).
function(tavik_use_precompiled_headers)
  if(NOT TAVIK_PCH)
    return()
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(STATUS "Precompiled headers are set up for clang only; building without them")
    return()
  endif()
  tavik_pch_build(tavik_pch HEADERS ${tavik_pch_headers})
  if(TAVIK_BUILD_TESTS)
    get_target_property(gtest_options GTest::gtest INTERFACE_COMPILE_OPTIONS)
    get_target_property(gtest_defines GTest::gtest INTERFACE_COMPILE_DEFINITIONS)
    set(defines "")
    foreach(item ${gtest_options} ${gtest_defines})
      if(item MATCHES "^-D(.*)")
        list(APPEND defines ${CMAKE_MATCH_1})
      elseif(item AND NOT item MATCHES "-NOTFOUND$")
        list(APPEND defines ${item})
      endif()
    endforeach()
    tavik_pch_build(tavik_test_pch HEADERS ${tavik_pch_headers} <gtest/gtest.h> DEFINES ${defines})
  endif()
  tavik_collect_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(opted_out ${target} TAVIK_NO_PCH)
    if(NOT sources MATCHES "\\.cpp" OR opted_out)
      continue()
    endif()
    get_target_property(libs ${target} LINK_LIBRARIES)
    if(TAVIK_BUILD_TESTS AND libs MATCHES "GTest::gtest")
      tavik_pch_use(${target} tavik_test_pch ${tavik_test_pch_file})
    else()
      tavik_pch_use(${target} tavik_pch ${tavik_pch_file})
    endif()
  endforeach()
endfunction()

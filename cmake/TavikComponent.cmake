# tavik_component_include_root(<out>): the include root of the component in the current source
# dir. It holds only src/<component> (as "<component>/..."), so a library that puts it on its
# PUBLIC include path passes its headers on along its declared DEPS and nowhere else: including
# a component nobody declared fails to build. Components nested below this one (a subdirectory
# with its own CMakeLists.txt) are left out of the root; they expose themselves.
function(tavik_component_include_root out)
  file(RELATIVE_PATH component ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" root_name "${component}")
  set(root ${PROJECT_BINARY_DIR}/include/${root_name})
  set(link ${root}/${component})
  get_filename_component(link_parent ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${link_parent})

  file(GLOB entries LIST_DIRECTORIES true CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  set(nested FALSE)
  foreach(entry ${entries})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${entry} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${entry}/CMakeLists.txt)
      set(nested TRUE)
    endif()
  endforeach()

  if(NOT nested)
    if(NOT IS_SYMLINK ${link} AND IS_DIRECTORY ${link})
      file(REMOVE_RECURSE ${link})
    endif()
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${link} SYMBOLIC)
  else()
    # A real directory holding one link per entry, leaving the nested components out.
    if(IS_SYMLINK ${link})
      file(REMOVE ${link})
    endif()
    file(MAKE_DIRECTORY ${link})
    foreach(entry ${entries})
      set(source ${CMAKE_CURRENT_SOURCE_DIR}/${entry})
      if(IS_DIRECTORY ${source} AND EXISTS ${source}/CMakeLists.txt)
        continue()
      endif()
      if(entry STREQUAL "CMakeLists.txt")
        continue()
      endif()
      file(CREATE_LINK ${source} ${link}/${entry} SYMBOLIC)
    endforeach()
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# tavik_library(<name> SOURCES ... [DEPS ...]): one static library per component.
# Headers are included as "<component>/<file>.hpp"; a library sees its own component's headers and
# those of the components it declares in DEPS (and what they declare), nothing else.
function(tavik_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  # OpenSSL's archives would put a second copy in the program beside the one libcurl brings, and
  # its shared libraries would be loaded at every start.
  if(ARG_DEPS MATCHES "OpenSSL::")
    message(FATAL_ERROR "${name}: link tavik_platform_tls (src/platform/tls/openssl_library.hpp), not OpenSSL itself")
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  tavik_component_include_root(include_root)
  target_include_directories(${name} PUBLIC ${include_root})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY TAVIK_LIBRARIES ${name})
endfunction()

# tavik_test(<name> SOURCES ... [DEPS ...] [OWN_BINARY]): GoogleTest cases registered with CTest,
# one CTest test per case ("Suite.Case"), each run in a process of its own.
#
# The cases of one component (tests/<component>/ and every folder below it) go into one binary,
# <component>_test (tools-core: tools_core_test): every test binary links most of the tree with
# the sanitizers, and one link per component instead of one per group of files takes a large part
# off a cold build. <name> only labels the call: definitions and dependencies go on the component's
# binary (add_dependencies(engine_test ...)). OWN_BINARY keeps a binary of its own, named <name>,
# for cases that need a fresh process even when the binary is run whole (the program's logging can
# be installed once per process).
function(tavik_test_target name out)
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" component "${relative}")
  string(REPLACE "-" "_" target "${component}_test")
  set(${out} ${target} PARENT_SCOPE)
  set(${out}_dir ${PROJECT_BINARY_DIR}/tests/${component} PARENT_SCOPE)
endfunction()

function(tavik_test name)
  cmake_parse_arguments(ARG "OWN_BINARY" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_OWN_BINARY)
    set(target ${name})
    set(target_dir ${CMAKE_CURRENT_BINARY_DIR})
  else()
    tavik_test_target(${name} target)
  endif()
  # Absolute paths: the binary may have been created in another folder of the component.
  set(sources "")
  foreach(source ${ARG_SOURCES})
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND sources ${source})
  endforeach()
  if(TARGET ${target})
    target_sources(${target} PRIVATE ${sources})
    target_link_libraries(${target} PRIVATE ${ARG_DEPS})
    return()
  endif()
  add_executable(${target} ${sources})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${target_dir})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  # Test binaries link most of the tree; without their debug sections a build tree is 40% smaller.
  # Sanitizer reports still name functions; the tavik binary keeps full debug info. The test files
  # themselves are compiled without debug info, which the link would strip anyway (a sixth less
  # compile time each).
  target_link_options(${target} PRIVATE -Wl,--strip-debug)
  target_compile_options(${target} PRIVATE -g0)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  # The paths of this tree come from one small library, not from -D values: a compile line naming
  # the tree would miss the compiler cache in every other worktree.
  target_link_libraries(${target} PRIVATE tavik_test_paths)
  target_compile_options(${target} PRIVATE "SHELL:-include ${PROJECT_SOURCE_DIR}/tests/support/paths/paths.hpp")
  # A test that starts the sanitizer build of the program many times over can take minutes on a
  # loaded two-core machine; a hang still ends.
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  if(TAVIK_TEST_PROCESSES STREQUAL "suite" AND NOT relative MATCHES "^e2e(/|$)")
    tavik_add_test_suites(${target} 300)
  else()
    include(GoogleTest)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# How CTest runs the cases of a test binary. "case" (the default) gives each case a process of
# its own, so a crash, a leak report or a hang names one case and `ctest -R` picks single cases.
# "suite" runs the cases of each suite in one process (the test "<Suite>.*"), which CI asks for
# (scripts/test.sh): starting and leaving a large sanitized test binary costs up to a quarter of
# a second of CPU time, LeakSanitizer's exit scan of its 100 MB of sanitizer data included, and
# with three cases to a suite that was most of what the unit tests cost. The end-to-end tests
# (tests/e2e/) keep a process per case either way: each case drives the real program for
# seconds, and a suite of them run in one process would take minutes.
set(TAVIK_TEST_PROCESSES "case" CACHE STRING "How CTest runs GoogleTest cases: case (a process each) or suite")
set_property(CACHE TAVIK_TEST_PROCESSES PROPERTY STRINGS case suite)
if(NOT TAVIK_TEST_PROCESSES MATCHES "^(case|suite)$")
  message(FATAL_ERROR "TAVIK_TEST_PROCESSES is '${TAVIK_TEST_PROCESSES}': use case or suite")
endif()

# tavik_add_test_suites(<target> <timeout>): one CTest test per GoogleTest suite of <target>,
# listed from the binary after each link (cmake/TestSuites.cmake), as gtest_discover_tests does
# for cases.
function(tavik_add_test_suites target timeout)
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS ${ctest_file}
    COMMAND ${CMAKE_COMMAND} -DEXECUTABLE=$<TARGET_FILE:${target}> -DWORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}
            -DOUTPUT=${ctest_file} -DTIMEOUT=${timeout} -P ${PROJECT_SOURCE_DIR}/cmake/TestSuites.cmake
    VERBATIM)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  file(WRITE ${include_file}
       "if(EXISTS \"${ctest_file}\")\n  include(\"${ctest_file}\")\nelse()\n"
       "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# Adds every immediate subdirectory of the current source dir that holds a CMakeLists.txt.
function(tavik_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# tavik_library(<name> SOURCES ... [DEPS ...]): one static library per component.
# Headers are included as "<component>/<file>.hpp" relative to src/.
function(tavik_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY TAVIK_LIBRARIES ${name})
endfunction()

# tavik_test(<name> SOURCES ... [DEPS ...]): a GoogleTest binary registered with CTest.
function(tavik_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  # Test binaries link most of the tree; without their debug sections a build tree is 40% smaller.
  # Sanitizer reports still name functions; the tavik binary keeps full debug info.
  target_link_options(${name} PRIVATE -Wl,--strip-debug)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(${name} PRIVATE
    TAVIK_BINARY_PATH="$<TARGET_FILE:tavik>"
    TAVIK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TAVIK_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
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

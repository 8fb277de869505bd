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
  add_library(${name} STATIC ${ARG_SOURCES})
  tavik_component_include_root(include_root)
  target_include_directories(${name} PUBLIC ${include_root})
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

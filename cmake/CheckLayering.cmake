# Fails when a component includes a header of a component above it, or when components include
# each other in a circle.
#
#   cmake -DROOT=<src dir> -DLAYERS=<layers file> -P cmake/CheckLayering.cmake
#   cmake -DROOT=<dir> -DLAYERS=<file> -DEXPECT=<file> -P cmake/CheckLayering.cmake
#
# With EXPECT the run passes only when it finds exactly the problems listed in that file, one a
# line, paths relative to the root (how the check's own test proves it catches what it should).
#
# A component is a folder right under ROOT. The layers file ranks them: one layer a line, the
# lowest first, its components separated by spaces ("#" starts a comment). A file of a component
# may include its own component's headers, those of the components of its layer and those of the
# layers below it; an include of a component of a higher layer points upward and fails. Within a
# layer nothing says who stands on whom, so the check also follows every component's includes
# and fails on a circle (one that closes through a higher layer fails as an upward include too).
# Every component under ROOT has to be ranked, and every ranked one has to exist: a new
# component finds its place in the file before it can be built on.
#
# A helper lives once: a file that defines again a type or function that a header of the helper
# homes declares fails too (cmake/CheckSecondDefinitions.cmake). HELPER_HOMES lists the homes
# relative to ROOT; by default the base, async, text and file helpers of platform/.
#
# The build already refuses a header of a component the includer did not declare in its DEPS
# (cmake/TavikComponent.cmake); this check says which way the declarations may point.

include(${CMAKE_CURRENT_LIST_DIR}/ExpectedProblems.cmake)

cmake_minimum_required(VERSION 3.25)
# After the minimum version: a function keeps the policies in force where it is defined.
include(${CMAKE_CURRENT_LIST_DIR}/CheckSecondDefinitions.cmake)

if(NOT ROOT OR NOT LAYERS)
  message(FATAL_ERROR "CheckLayering: pass -DROOT=<src dir> -DLAYERS=<layers file>")
endif()

get_filename_component(ROOT ${ROOT} ABSOLUTE)
set(problems "")

# The rank of each component: the number of its line among the lines that name components.
file(STRINGS ${LAYERS} layer_lines)
set(ranked "")
set(rank 0)
foreach(line ${layer_lines})
  string(REGEX REPLACE "#.*" "" line "${line}")
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  endif()
  math(EXPR rank "${rank} + 1")
  string(REGEX REPLACE "[ \t]+" ";" names "${line}")
  foreach(name ${names})
    if(name IN_LIST ranked)
      list(APPEND problems "${name} is ranked twice in the layers: keep the line it belongs on")
      continue()
    endif()
    list(APPEND ranked ${name})
    string(MAKE_C_IDENTIFIER "${name}" key)
    set(rank_of_${key} ${rank})
  endforeach()
endforeach()

file(GLOB entries LIST_DIRECTORIES true RELATIVE ${ROOT} ${ROOT}/*)
set(components "")
foreach(entry ${entries})
  if(IS_DIRECTORY ${ROOT}/${entry})
    list(APPEND components ${entry})
  endif()
endforeach()
list(SORT components)

foreach(component ${components})
  if(NOT component STREQUAL "" AND NOT component IN_LIST ranked)
    list(APPEND problems "${component} is in no layer: add it to the line of the layer it stands on")
  endif()
endforeach()
foreach(name ${ranked})
  if(NOT name IN_LIST components)
    list(APPEND problems "${name} is ranked in the layers but no such component exists: remove it")
  endif()
endforeach()

# Each component's includes of other components: upward ones are problems, the rest are edges for
# the circle search below.
foreach(component ${components})
  string(MAKE_C_IDENTIFIER "${component}" from_key)
  set(edges_of_${from_key} "")
  if(NOT DEFINED rank_of_${from_key})
    continue()
  endif()
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${ROOT}
       ${ROOT}/${component}/*.hpp ${ROOT}/${component}/*.h ${ROOT}/${component}/*.cpp)
  list(SORT files)
  foreach(file ${files})
    file(STRINGS ${ROOT}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][^/>\"]+/")
    set(upward_here "")
    foreach(line ${lines})
      if(NOT line MATCHES "#[ \t]*include[ \t]*[<\"]([^/>\"]+)/")
        continue()
      endif()
      set(target ${CMAKE_MATCH_1})
      if(target STREQUAL component OR NOT target IN_LIST components)
        continue()
      endif()
      string(MAKE_C_IDENTIFIER "${target}" to_key)
      if(NOT DEFINED rank_of_${to_key})
        continue()  # reported above as unranked
      endif()
      if(rank_of_${to_key} GREATER rank_of_${from_key})
        if(NOT target IN_LIST upward_here)
          list(APPEND upward_here ${target})
          list(APPEND problems
               "${file} includes ${target}, a layer above ${component}: move what it needs down, or pass it in from above")
        endif()
      elseif(NOT target IN_LIST edges_of_${from_key})
        list(APPEND edges_of_${from_key} ${target})
      endif()
    endforeach()
  endforeach()
endforeach()

# Circles among the components that include each other within or down the layers: take away, again
# and again, every component whose includes all point at components already taken away.
set(remaining "")
foreach(component ${components})
  string(MAKE_C_IDENTIFIER "${component}" key)
  if(DEFINED rank_of_${key})
    list(APPEND remaining ${component})
  endif()
endforeach()
while(TRUE)
  set(taken "")
  foreach(component ${remaining})
    string(MAKE_C_IDENTIFIER "${component}" key)
    set(stands_alone TRUE)
    foreach(target ${edges_of_${key}})
      if(target IN_LIST remaining)
        set(stands_alone FALSE)
        break()
      endif()
    endforeach()
    if(stands_alone)
      list(APPEND taken ${component})
    endif()
  endforeach()
  if(NOT taken)
    break()
  endif()
  list(REMOVE_ITEM remaining ${taken})
endwhile()
# What is left includes a circle or stands on one; keep the circle: take away, again and again,
# every component that nothing left includes.
while(remaining)
  set(included "")
  foreach(component ${remaining})
    string(MAKE_C_IDENTIFIER "${component}" key)
    foreach(target ${edges_of_${key}})
      if(target IN_LIST remaining)
        list(APPEND included ${target})
      endif()
    endforeach()
  endforeach()
  set(taken "")
  foreach(component ${remaining})
    if(NOT component IN_LIST included)
      list(APPEND taken ${component})
    endif()
  endforeach()
  if(NOT taken)
    break()
  endif()
  list(REMOVE_ITEM remaining ${taken})
endwhile()
if(remaining)
  list(JOIN remaining ", " circle_text)
  list(APPEND problems "${circle_text} include each other in a circle: one of them has to stand below the others")
endif()

if(NOT DEFINED HELPER_HOMES)
  set(HELPER_HOMES "platform/base;platform/async;platform/text;platform/fs")
endif()
check_second_definitions(${ROOT} "${HELPER_HOMES}" second_definitions)
list(APPEND problems ${second_definitions})

if(EXPECT)
  check_expected_problems(${EXPECT} ${problems})
  return()
endif()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "Layering (${LAYERS}):\n  ${text}")
endif()
list(LENGTH components count)
message(STATUS "Every include points down the layers, no components include each other (${count} components), and no helper is defined twice")

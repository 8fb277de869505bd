# Every third-party package the build uses, found once; components link only what they use.
find_package(Threads REQUIRED)
find_package(Boost 1.81.0 EXACT CONFIG REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(nlohmann_json 3.11 CONFIG REQUIRED)
find_package(CLI11 2.1 CONFIG REQUIRED)
find_package(spdlog 1.10 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(MD4C REQUIRED IMPORTED_TARGET md4c)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
# SpiderMonkey, linked only by the workflow script host (src/workflow-script).
pkg_check_modules(MOZJS REQUIRED IMPORTED_TARGET mozjs-102)
if(TAVIK_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(TAVIK_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# What the program loads at start. A library that only tavik uses is linked in from its static
# archive where the distribution ships one (RE2, utf8proc, libpng, zlib and zstd, each under a
# licence that allows it), and spdlog and fmt are compiled into the log library from their headers
# (src/platform/log): every shared library costs each start its loading and relocation, and
# `tavik --version` spent most of its time there. md4c has no archive and stays shared; libcurl is
# opened only when a request needs it (src/platform/http), and OpenSSL, which libcurl brings as
# the system's shared libssl and libcrypto, is opened at its first use from those same libraries
# (src/platform/tls), so that a process holds one OpenSSL. Only the targets' link lines change:
# compile lines, and with them the compiler cache's entries, stay as they were.
function(tavik_link_archive target archive)
  find_library(found NAMES ${archive} NO_CACHE)
  if(NOT found)
    message(STATUS "No ${archive}: ${target} stays a shared library")
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES ${found} ${ARGN})
  else()
    foreach(property IMPORTED_LOCATION IMPORTED_LOCATION_RELEASE IMPORTED_LOCATION_DEBUG)
      get_target_property(location ${target} ${property})
      if(location)
        set_property(TARGET ${target} PROPERTY ${property} ${found})
      endif()
    endforeach()
    if(ARGN)
      set_property(TARGET ${target} APPEND PROPERTY INTERFACE_LINK_LIBRARIES ${ARGN})
    endif()
  endif()
endfunction()
tavik_link_archive(ZLIB::ZLIB libz.a)
tavik_link_archive(PNG::PNG libpng16.a)
tavik_link_archive(PkgConfig::RE2 libre2.a)
tavik_link_archive(PkgConfig::UTF8PROC libutf8proc.a)
tavik_link_archive(PkgConfig::ZSTD libzstd.a)

# spdlog's and fmt's usage requirements without their shared libraries. The definitions of their
# shared build stay on every file that links the log library (none of those includes spdlog or
# fmt, so they mean nothing there); a file that does include them is compiled in header-only mode
# with these options (set_source_files_properties(<file> PROPERTIES COMPILE_OPTIONS ...)).
set(TAVIK_SPDLOG_INLINE_OPTIONS "-USPDLOG_COMPILED_LIB;-USPDLOG_SHARED_LIB;-UFMT_SHARED;-DFMT_HEADER_ONLY=1")
add_library(tavik_spdlog INTERFACE)
get_target_property(spdlog_definitions spdlog::spdlog INTERFACE_COMPILE_DEFINITIONS)
get_target_property(fmt_definitions fmt::fmt INTERFACE_COMPILE_DEFINITIONS)
target_compile_definitions(tavik_spdlog INTERFACE ${spdlog_definitions} ${fmt_definitions})
target_link_libraries(tavik_spdlog INTERFACE Threads::Threads)

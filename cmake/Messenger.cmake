# Shared build helpers: warnings, sanitizers, and one function each for a
# component library, its test binary and a benchmark program.

# Debug information of the sanitizer build: line tables only (-g1), so a
# sanitizer report still names file and line while the compiler and the
# linker handle far less than with full debug information (docs/building.md
# has the figures of the choices).
set(MESSENGER_SANITIZE_DEBUG_INFO "-g1" CACHE STRING "Debug information flags of the sanitizer build")
if(MESSENGER_SANITIZE)
  separate_arguments(sanitize_debug_info UNIX_COMMAND "${MESSENGER_SANITIZE_DEBUG_INFO}")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer ${sanitize_debug_info})
  add_link_options(-fsanitize=address,undefined)
endif()
if(MESSENGER_TSAN)
  separate_arguments(sanitize_debug_info UNIX_COMMAND "${MESSENGER_SANITIZE_DEBUG_INFO}")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer ${sanitize_debug_info})
  add_link_options(-fsanitize=thread)
endif()

# Linker: mold where present (it links the sanitizer test binaries several
# times faster than GNU ld), lld otherwise, else the compiler's default.
# -DMESSENGER_LINKER=bfd (or gold, lld, mold) picks one by name.
set(MESSENGER_LINKER "" CACHE STRING "Linker for -fuse-ld= (empty: mold, else lld, else default)")
if(NOT MESSENGER_LINKER)
  find_program(MESSENGER_MOLD_PROGRAM NAMES ld.mold mold)
  find_program(MESSENGER_LLD_PROGRAM NAMES ld.lld)
  if(MESSENGER_MOLD_PROGRAM)
    set(MESSENGER_LINKER mold CACHE STRING "" FORCE)
  elseif(MESSENGER_LLD_PROGRAM)
    set(MESSENGER_LINKER lld CACHE STRING "" FORCE)
  endif()
endif()
if(MESSENGER_LINKER AND NOT MESSENGER_LINKER STREQUAL "default")
  add_link_options(-fuse-ld=${MESSENGER_LINKER})
endif()

set(MESSENGER_WARNINGS -Wall -Wextra -Werror -Wshadow -Woverloaded-virtual -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 reports false -Wrestrict/-Wstringop-overflow hits inside libstdc++'s
  # std::string at -O3, and false -Wmaybe-uninitialized ones inside a moved
  # std::variant of containers when optimising; they are not about our code.
  list(APPEND MESSENGER_WARNINGS -Wno-restrict -Wno-stringop-overflow)
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    list(APPEND MESSENGER_WARNINGS -Wno-maybe-uninitialized)
  endif()
endif()

# messenger_library(<target> [DIR <dir>] [DEPS <libs...>] [PRIVATE_DEPS <libs...>])
# Sources are every .cpp below <dir>/src; the public headers live in <dir>/include.
function(messenger_library target)
  cmake_parse_arguments(ARG "" "DIR" "DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${ARG_DIR}/src/*.cpp)
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${ARG_DIR}/include PRIVATE ${ARG_DIR}/src)
  target_compile_options(${target} PRIVATE ${MESSENGER_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

set(MESSENGER_TEST_ENV
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
    "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp:halt_on_error=0:second_deadlock_stack=1:history_size=4")
# Under ThreadSanitizer glib's slice allocator takes every block from malloc:
# its own allocator hands blocks between threads through a depot guarded by
# glib's futex-based locks, which ThreadSanitizer cannot see, so a block freed
# by pango on the drawing thread and taken by gdk-pixbuf on a decoding thread
# would look like a race. With malloc each block's life is seen.
if(MESSENGER_TSAN)
  list(APPEND MESSENGER_TEST_ENV "G_SLICE=always-malloc")
endif()

option(MESSENGER_PRECOMPILED_TEST_HEADERS "Precompile GoogleTest and the standard headers once for all test binaries" ON)
set(MESSENGER_TEST_PCH
    <gtest/gtest.h> <gmock/gmock.h>
    <algorithm> <atomic> <chrono> <cstdint> <cstring> <filesystem> <fstream> <functional>
    <map> <memory> <mutex> <optional> <regex> <sstream> <string> <string_view> <thread> <vector>)

# What every test binary and the precompiled header are compiled with alike.
# SDL2's compile flags define _REENTRANT (a no-op with glibc); a header
# precompiled without it is refused where it is defined, so all define it.
set(MESSENGER_TEST_DEFINITIONS _REENTRANT)

# The target that owns the test binaries' precompiled header: one empty
# file compiled with the test binaries' flags.
function(_messenger_test_pch)
  if(TARGET messenger_test_pch)
    return()
  endif()
  set(src ${PROJECT_BINARY_DIR}/messenger_test_pch.cpp)
  file(CONFIGURE OUTPUT ${src} CONTENT "// The test binaries' precompiled header is built with this file.\n")
  add_library(messenger_test_pch STATIC ${src})
  target_compile_options(messenger_test_pch PRIVATE ${MESSENGER_WARNINGS})
  target_link_libraries(messenger_test_pch PRIVATE GTest::gmock)
  target_compile_definitions(messenger_test_pch PRIVATE ${MESSENGER_TEST_DEFINITIONS})
  target_precompile_headers(messenger_test_pch PRIVATE ${MESSENGER_TEST_PCH})
endfunction()


# messenger_test(<target> DIR <dir> DEPS <libs...> [EACH_IN_ITS_OWN_PROCESS] [SHARDS <n>])
# One GoogleTest binary built from every *_test.cpp below <dir>, registered with ctest.
# EACH_IN_ITS_OWN_PROCESS registers every test of the binary as a ctest test of
# its own, run alone in a fresh process: for end-to-end tests of the whole
# program, whose process-wide objects would otherwise meet the next test's.
# SHARDS registers the binary as <n> ctest tests <target>.shard<i>, each
# running every n-th test (GoogleTest's sharding): for a binary whose tests
# run in real time and together would outlast ctest's timeout on a busy
# machine. <target>_TESTS names what was registered, for setting properties.
function(messenger_test target)
  cmake_parse_arguments(ARG "EACH_IN_ITS_OWN_PROCESS" "DIR;SHARDS" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${ARG_DIR}/*_test.cpp ${ARG_DIR}/support/*.cpp)
  add_executable(${target} ${srcs})
  target_compile_options(${target} PRIVATE ${MESSENGER_WARNINGS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} test_support GTest::gmock)
  target_compile_definitions(${target} PRIVATE ${MESSENGER_TEST_DEFINITIONS})
  # Test files all parse GoogleTest and much of the standard library: once
  # for every test binary, not once per batch. System headers only, so the
  # precompiled header is the same in every clone and the compiler cache can
  # share it.
  if(MESSENGER_PRECOMPILED_TEST_HEADERS)
    _messenger_test_pch()
    target_precompile_headers(${target} REUSE_FROM messenger_test_pch)
  endif()
  if(ARG_EACH_IN_ITS_OWN_PROCESS)
    _messenger_test_each(${target} ${srcs})
  elseif(ARG_SHARDS)
    set(names "")
    math(EXPR last "${ARG_SHARDS} - 1")
    foreach(index RANGE ${last})
      math(EXPR number "${index} + 1")
      add_test(NAME ${target}.shard${number} COMMAND ${target})
      set_tests_properties(${target}.shard${number} PROPERTIES ENVIRONMENT
                           "${MESSENGER_TEST_ENV};GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${index}")
      list(APPEND names ${target}.shard${number})
    endforeach()
    set(${target}_TESTS ${names} PARENT_SCOPE)
  else()
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES ENVIRONMENT "${MESSENGER_TEST_ENV}")
    set(${target}_TESTS ${target} PARENT_SCOPE)
  endif()
endfunction()

# One ctest test per TEST/TEST_F/TEST_P line of the sources, read when CMake
# configures (the sources are configure dependencies, so a test added to a
# file is registered at the next build). A declaration that is not on one
# line stops the configuration rather than go unregistered; the binary's own
# list is checked against what was registered by `<target>.registered`.
function(_messenger_test_each target)
  set(count 0)
  foreach(src ${ARGN})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src})
    file(STRINGS ${src} lines REGEX "^TEST(_F|_P)?\\(")
    foreach(line ${lines})
      if(NOT line MATCHES "^TEST(_F|_P)?\\(([A-Za-z0-9_]+), *([A-Za-z0-9_]+)\\)")
        message(FATAL_ERROR "${src}: a test declaration that is not on one line: ${line}")
      endif()
      set(name ${CMAKE_MATCH_2}.${CMAKE_MATCH_3})
      if(CMAKE_MATCH_1 STREQUAL "_P")
        set(filter "*/${name}/*")
      else()
        set(filter ${name})
      endif()
      add_test(NAME ${target}.${name} COMMAND ${target} --gtest_filter=${filter})
      set_tests_properties(${target}.${name} PROPERTIES ENVIRONMENT "${MESSENGER_TEST_ENV}"
                           SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
      math(EXPR count "${count} + 1")
    endforeach()
  endforeach()
  add_test(NAME ${target}.registered
           COMMAND ${CMAKE_COMMAND} -DBINARY=$<TARGET_FILE:${target}> -DEXPECTED=${count}
                   -P ${PROJECT_SOURCE_DIR}/cmake/CheckTestCount.cmake)
  set_tests_properties(${target}.registered PROPERTIES ENVIRONMENT "${MESSENGER_TEST_ENV}")
endfunction()

# messenger_bench(<target> SOURCES <files...> DEPS <libs...>)
function(messenger_bench target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE ${MESSENGER_WARNINGS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  add_dependencies(benchmarks ${target})
endfunction()

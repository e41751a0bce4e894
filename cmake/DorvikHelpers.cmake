# Build helpers shared by every module, test, benchmark and fuzz target.

macro(dorvik_set_global_flags)
  add_compile_options(-Wall -Wextra)
  if(DORVIK_WERROR)
    add_compile_options(-Werror)
  endif()
  if(DORVIK_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      message(FATAL_ERROR "DORVIK_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
  elseif(DORVIK_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # g++ 12 reports false "maybe-uninitialized" inside std::variant under the sanitizers.
      add_compile_options(-Wno-maybe-uninitialized)
    endif()
    add_link_options(-fsanitize=address,undefined)
  endif()
endmacro()

# dorvik_add_library(<target> [DIRS <folder>...] [SOURCES <file>...] [EXCLUDE <file>...]
#                    [DEPS <public libs>...] [PRIVATE_DEPS <libs>...])
# A static library of every .cpp in the named folders (relative to this CMakeLists), with
# Sources/ as its public include root so that headers are included as "Module/Type.hpp".
# Folders of headers alone make an INTERFACE library, so that what they need is still stated
# (and PRIVATE_DEPS are not allowed).
#
# SOURCES adds single files and EXCLUDE leaves files of the folders out (both relative to this
# CMakeLists), for a library made of a few files of a folder that another library holds.
function(dorvik_add_library target)
  cmake_parse_arguments(ARG "" "" "DIRS;SOURCES;EXCLUDE;DEPS;PRIVATE_DEPS" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  foreach(file IN LISTS ARG_SOURCES)
    list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  foreach(file IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  if(NOT sources)
    if(ARG_PRIVATE_DEPS)
      message(FATAL_ERROR "${target} has no sources of its own to link ${ARG_PRIVATE_DEPS} into")
    endif()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/Sources)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/Sources)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(target MATCHES "^Quenvox")
    dorvik_compile_in_batches(${target})
  endif()
endfunction()

find_package(GTest QUIET)
include(GoogleTest)

# The test frameworks' headers, which nearly every test or benchmark source includes, with
# the standard headers they bring along, precompiled once for all tests (DorvikTestHeaders)
# and once for all benchmarks (DorvikBenchmarkHeaders) by dorvik_add_shared_headers(); about
# a tenth less compile time for each. More headers do not pay: with nlohmann-json, fmt and the
# rest of the standard library the precompiled header grows to 160 MB, which g++ loads more
# slowly than it would parse what a file actually includes (a fifth more compile time).
# System headers only: a precompiled header then depends on nothing of the checkout, so a
# clone in another folder gets it from the compiler cache, and with it every file compiled
# over it.
set(DORVIK_TEST_HEADERS <gtest/gtest.h> <gmock/gmock.h>)
set(DORVIK_BENCHMARK_HEADERS <benchmark/benchmark.h>)

# The targets DorvikTestHeaders and DorvikBenchmarkHeaders that hold the precompiled headers,
# each with <name>Flags, the flags it is made with. Call once, before the first test.
function(dorvik_add_shared_headers)
  find_package(benchmark QUIET)
  set(kinds Test)
  if(benchmark_FOUND)
    list(APPEND kinds Benchmark)
  endif()
  foreach(kind IN LISTS kinds)
    string(TOUPPER ${kind} upper)
    add_library(Dorvik${kind}HeaderFlags INTERFACE)
    add_library(Dorvik${kind}Headers OBJECT ${PROJECT_SOURCE_DIR}/Tests/SharedHeaders.cpp)
    target_link_libraries(Dorvik${kind}Headers PRIVATE Dorvik${kind}HeaderFlags)
    target_precompile_headers(Dorvik${kind}Headers PRIVATE ${DORVIK_${upper}_HEADERS})
  endforeach()
  target_link_libraries(DorvikTestHeaderFlags INTERFACE GTest::gmock)
  # A batch of test files includes each by its absolute path, which __FILE__ (and with it every
  # test's file name) would carry into the object and keep it from the compiler cache of a clone
  # in another folder; the file names are taken relative to the checkout instead.
  target_compile_options(DorvikTestHeaderFlags INTERFACE -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
  # Test code is compiled without optimisation, which takes a third less time; the code under
  # test keeps the build's own optimisation, and the test programs run about as fast. (With
  # -Og, g++ 12 reports false "maybe-uninitialized" warnings.)
  target_compile_options(DorvikTestHeaderFlags INTERFACE -O0)
  if(benchmark_FOUND)
    target_link_libraries(DorvikBenchmarkHeaderFlags INTERFACE benchmark::benchmark)
  endif()
endfunction()

# Compiles `target` over the precompiled headers of `kind` (Test or Benchmark). The compiler
# takes a precompiled header only under the macros and code-generation options it was made
# with: the target gets the same flags, and one that links Qt (whose targets add -fPIC)
# precompiles the headers for itself.
function(dorvik_use_shared_headers target kind)
  string(TOUPPER ${kind} upper)
  target_link_libraries(${target} PRIVATE Dorvik${kind}HeaderFlags)
  get_target_property(libraries ${target} LINK_LIBRARIES)
  if(libraries MATCHES "Qt6::")
    target_precompile_headers(${target} PRIVATE ${DORVIK_${upper}_HEADERS})
  else()
    target_precompile_headers(${target} REUSE_FROM Dorvik${kind}Headers)
  endif()
endfunction()

# Compiles the sources of a test program or test-support library in batches of eight files, each
# batch one translation unit (a CMake unity build): the test frameworks' headers and the
# project's headers are then parsed once per batch rather than once per file, which halves the
# CPU time of building the tests. Names local to a test file must therefore not clash with those of
# the other files of its program; a file that includes Xlib (whose macros None, Bool, Status
# break other files) is compiled on its own (SKIP_UNITY_BUILD_INCLUSION), as is any file with
# compile definitions of its own.
function(dorvik_compile_in_batches)
  set_target_properties(${ARGN} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
endfunction()

# dorvik_add_test(<target> DIRS <folder>... LIBS <libs>... [LABELS <labels>...] [SERIAL])
# One GoogleTest program per test folder; every test case becomes a CTest test. SERIAL runs
# them one at a time, for tests that share something of the machine (a display's focus).
function(dorvik_add_test target)
  cmake_parse_arguments(ARG "SERIAL" "" "DIRS;LIBS;LABELS" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  dorvik_use_shared_headers(${target} Test)
  dorvik_compile_in_batches(${target})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  set(serial)
  if(ARG_SERIAL)
    set(serial RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
                       PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 300 ${serial})
endfunction()

# dorvik_add_benchmark(<name> SOURCES <files>... LIBS <libs>...)
# Benchmark programs land in <build>/Benchmarks/<name>. The test command runs each once as a
# smoke test (label "benchmark-smoke"): on its smallest input (DORVIK_BENCHMARK_SMOKE, see
# Tests/Support/BenchmarkSmoke.hpp) for the shortest time, failing when it crashes, throws or
# reports an error. Its figures are not looked at.
function(dorvik_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/Tests)
  dorvik_use_shared_headers(${name} Benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/Benchmarks)
  add_test(NAME benchmark.${name} COMMAND ${name} --benchmark_min_time=0.001)
  set_tests_properties(benchmark.${name} PROPERTIES LABELS benchmark-smoke TIMEOUT 300
                       ENVIRONMENT DORVIK_BENCHMARK_SMOKE=1 FAIL_REGULAR_EXPRESSION "ERROR OCCURRED")
endfunction()

# dorvik_add_fuzzer(<name> SOURCES <files>... LIBS <libs>... [SEEDS <folders>...])
# A libFuzzer program, run by CTest (label "fuzz") for a bounded time from the seed inputs
# in Tests/Fuzz/Seeds/<name> (if any) and the SEEDS folders (written at build time); any
# crash, leak, sanitizer report or time-out fails.
set(DORVIK_FUZZ_SECONDS 20 CACHE STRING "How long CTest runs each fuzz target")
function(dorvik_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;SEEDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(dorvik_fuzzers ${name})
  set(corpus ${PROJECT_BINARY_DIR}/FuzzCorpus/${name})
  set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/Seeds/${name})
  file(MAKE_DIRECTORY ${corpus})
  set(args -max_total_time=${DORVIK_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048 -max_len=65536 ${corpus})
  if(EXISTS ${seeds})
    list(APPEND args ${seeds})
  endif()
  list(APPEND args ${ARG_SEEDS})
  add_test(NAME fuzz.${name} COMMAND ${name} ${args})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 120)
endfunction()

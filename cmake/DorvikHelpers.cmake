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

# dorvik_add_library(<target> DIRS <folder>... [DEPS <public libs>...] [PRIVATE_DEPS <libs>...])
# A static library of every .cpp in the named folders (relative to this CMakeLists), with
# Sources/ as its public include root so that headers are included as "Module/Type.hpp".
# Folders of headers alone make an INTERFACE library, so that what they need is still stated
# (and PRIVATE_DEPS are not allowed).
function(dorvik_add_library target)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPS;PRIVATE_DEPS" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${found})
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
endfunction()

find_package(GTest QUIET)
include(GoogleTest)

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
# Benchmark programs land in <build>/Benchmarks/<name>.
function(dorvik_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/Benchmarks)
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

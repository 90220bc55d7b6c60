# Shared build settings and helpers for every area.

add_compile_options(-Wall -Wextra)
# GCC 12 takes string copies it inlined in optimised builds for overlapping
# ones (a false report, gone in GCC 13).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-Wno-restrict>)
endif()
# Lock annotations (platform/foundation/thread_annotations.h) are checked where the compiler can,
# and a member read or written without its lock stops the build (every clang build: the tests',
# ThreadSanitizer's, the fuzzers').
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-Wthread-safety -Werror=thread-safety)
endif()

# A compiler cache where the machine has one: several checkouts of the tree then share objects.
find_program(CORVANE_CCACHE ccache)
if(CORVANE_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  # Paths below the tree are hashed relative to it, so checkouts in other folders hit the same entries.
  # The test executables' precompiled headers need the sloppiness the cache names for them.
  set(launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
               CCACHE_SLOPPINESS=pch_defines,time_macros ${CORVANE_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()

# The clang builds link through lld where the machine has it (scripts/setup installs it with
# clang): GNU ld takes two thirds as long again over the sanitizer build's programs.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld CORVANE_HAVE_LLD)
  if(CORVANE_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

if(CORVANE_SANITIZE)
  # A float converted to an integer it does not fit is undefined too; the undefined group leaves it out.
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all)
endif()
if(CORVANE_FUZZ)
  # Libraries carry the fuzzer's coverage hooks too, so the fuzzers are guided by their branches.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(CORVANE_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Adds every direct sub-folder of the current folder that has a CMakeLists.txt.
# Areas with several libraries (platform/, map/, speech/, tests/) use it so that
# a new folder needs no edit of its parent.
function(corvane_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Exit-time destructors: an object of static storage that another thread can
# reach is never destroyed at exit (platform/foundation/no_destructor.h). The
# clang builds (the tests' sanitizer build, ThreadSanitizer, fuzzing) turn every exit-time destructor in
# library code into an error; files whose statics no other thread reaches may
# be named, each with its reason, in scripts/exit_destructors.txt. A
# thread_local destroyed with its own thread is declared through
# CORVANE_THREAD_END_DESTRUCTOR instead.
set(CORVANE_EXIT_DESTRUCTOR_AREAS platform net Classes map speech barcode analytics)
set(CORVANE_EXIT_DESTRUCTOR_CHECK OFF)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(CORVANE_EXIT_DESTRUCTOR_CHECK ON)
  set(allowlist ${PROJECT_SOURCE_DIR}/scripts/exit_destructors.txt)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${allowlist})
  file(STRINGS ${allowlist} lines)
  set(CORVANE_EXIT_DESTRUCTOR_ALLOWED "")
  foreach(line ${lines})
    # "<path from the tree's root>  <reason>"; '#' starts a comment line.
    if(line MATCHES "^([^# \t][^ \t]*)[ \t]+[^ \t]")
      list(APPEND CORVANE_EXIT_DESTRUCTOR_ALLOWED ${CMAKE_MATCH_1})
    elseif(line MATCHES "^[^# \t]")
      message(FATAL_ERROR "scripts/exit_destructors.txt: an entry without its reason: ${line}")
    endif()
  endforeach()
endif()

# Applies the check above to one library of an area it covers.
function(corvane_check_exit_destructors name)
  if(NOT CORVANE_EXIT_DESTRUCTOR_CHECK)
    return()
  endif()
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX MATCH "^[^/]+" area "${folder}")
  if(NOT area IN_LIST CORVANE_EXIT_DESTRUCTOR_AREAS)
    return()
  endif()
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Werror=exit-time-destructors>)
  get_target_property(sources ${name} SOURCES)
  foreach(source ${sources})
    get_filename_component(path ${source} ABSOLUTE)
    file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${path})
    if(path IN_LIST CORVANE_EXIT_DESTRUCTOR_ALLOWED)
      set_property(SOURCE ${source} APPEND PROPERTY COMPILE_OPTIONS -Wno-exit-time-destructors)
    endif()
  endforeach()
endfunction()

# corvane_precompile(TARGET PRIVATE HEADER... | TARGET REUSE_FROM OTHER): the
# headers, parsed once for the target's C++ files instead of once a file
# (target_precompile_headers' arguments).
function(corvane_precompile name)
  target_precompile_headers(${name} ${ARGN})
  # Without the headers' times in it, the precompiled header is the same bytes in
  # every checkout, so the compiler cache finds the files compiled with it.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${name} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
endfunction()

# The standard headers most library files take, precompiled once for every
# library: parsing them was a third of a library file's compile time. Only
# standard headers: one of them more in a file changes nothing it means (any
# standard header may include any other). One header for all libraries holds
# while no library is given a definition or include folder that changes a
# standard header (a feature macro such as _GNU_SOURCE or _FILE_OFFSET_BITS on
# its command line); such a library would take a header of its own. The clang
# builds only: the compiler cache takes g++'s precompiled headers only with
# options of their own.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  block()
  set(source ${PROJECT_BINARY_DIR}/library_precompiled.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// The standard headers every library is compiled with (cmake/Corvane.cmake).\n")
  add_library(library_precompiled OBJECT ${source})
  # (C++ headers, for C++ files: "<string>" becomes "$<$<COMPILE_LANGUAGE:CXX>:<string$<ANGLE-R>>".)
  set(headers <algorithm> <atomic> <chrono> <condition_variable> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring>
              <functional> <map> <memory> <mutex> <optional> <string> <string_view> <utility> <vector>)
  list(TRANSFORM headers REPLACE "^<(.*)>$" "$<$<COMPILE_LANGUAGE:CXX>:<\\1$<ANGLE-R>>")
  corvane_precompile(library_precompiled PRIVATE ${headers})
  endblock()
endif()

# corvane_library(NAME SOURCES ... [DEPS ...]): one static library of an area.
# Headers are included relative to the project root ("platform/foundation/value.h").
function(corvane_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads PRIVATE ${ARG_PRIVATE_DEPS})
  if(TARGET library_precompiled)
    corvane_precompile(${name} REUSE_FROM library_precompiled)
  endif()
  corvane_check_exit_destructors(${name})
endfunction()

# What each test costs when ctest runs tests side by side (tests/test_costs.txt).
include(${CMAKE_CURRENT_LIST_DIR}/TestCosts.cmake)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CORVANE_TEST_COSTS_TABLE})

# The headers every test file of an executable is compiled with, parsed once
# for the executable instead of once a file: the test framework and the
# standard headers most test files take. Parsing headers is over half of a
# test file's compile time.
set(CORVANE_TEST_PRECOMPILED
    <gtest/gtest.h> <gmock/gmock.h> <algorithm> <atomic> <chrono> <condition_variable> <cstdio> <cstdlib>
    <cstring> <filesystem> <fstream> <functional> <future> <map> <memory> <mutex> <optional> <sstream>
    <string> <thread> <vector>)

# corvane_test(NAME SOURCES ... [DEPS ...] [PRECOMPILE HEADER...]): one GoogleTest
# executable of an area. PRECOMPILE names headers most of its files include (its
# fixture, say), precompiled with the framework's.
# Tests are discovered when ctest runs, so the build never runs them.
function(corvane_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRECOMPILE" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} test_quiet_exit GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set(precompiled ${CORVANE_TEST_PRECOMPILED})
  foreach(header IN LISTS ARG_PRECOMPILE)
    list(APPEND precompiled ${PROJECT_SOURCE_DIR}/${header})
  endforeach()
  corvane_precompile(${name} PRIVATE ${precompiled})
  # What is left of a test file's compile time is mostly the project's headers
  # it includes and the setting up of each compile: an executable's files are
  # compiled eight at a time, one compile a batch. So no two files of one
  # executable define the same name in the same namespace, the unnamed one
  # included (a batch has one), and a file's `using namespace` reaches the
  # files after it in its batch.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # Test files are most of the build, and optimising their expanded assertion macros under the
  # sanitizers costs more than twice the compile time of the rest; the code they test stays optimised.
  if(CORVANE_SANITIZE OR CORVANE_TSAN)
    target_compile_options(${name} PRIVATE -O0)
  endif()
  # Parameterised tests are named by their index, not by their value: values
  # without a printer show as their raw bytes (pointers among them), which
  # differ from build to build and cannot be selected by name.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES ENVIRONMENT "CORVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  # Read by ctest after the cases are discovered (the include above): what each
  # case costs (cmake/TestCosts.cmake), and the whole executable once more in
  # one process, its tests one after the other as a developer runs it (no test
  # may depend on running alone), which costs what its dearest case costs. That
  # run has an empty HOME and an empty TMPDIR of its own and fails when it
  # leaves anything in either (tests/support/empty_home_run.sh): no test touches
  # the home of whoever runs it.
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}_costs.cmake CONTENT "\
include([==[${PROJECT_SOURCE_DIR}/cmake/TestCosts.cmake]==])
corvane_declare_test_costs(\${${name}_TESTS})
add_test([==[${name}.whole_process]==] [==[${PROJECT_SOURCE_DIR}/tests/support/empty_home_run.sh]==]
         [==[$<TARGET_FILE:${name}>]==] --gtest_brief=1)
set_tests_properties([==[${name}.whole_process]==] PROPERTIES
  ENVIRONMENT [==[CORVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}]==] LABELS whole_process TIMEOUT 1200)
corvane_whole_run_cost(cost \${${name}_TESTS})
corvane_declare_cost([==[${name}.whole_process]==] \"\${cost}\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}_costs.cmake)
  # The tests the folder adds itself are known when it is done.
  get_property(deferred DIRECTORY PROPERTY CORVANE_TEST_COSTS_DECLARED)
  if(NOT deferred)
    set_property(DIRECTORY PROPERTY CORVANE_TEST_COSTS_DECLARED TRUE)
    cmake_language(DEFER CALL corvane_declare_folder_test_costs)
  endif()
endfunction()

# The costs of the tests a folder added itself (add_test), from the table.
function(corvane_declare_folder_test_costs)
  get_property(tests DIRECTORY PROPERTY TESTS)
  corvane_declare_test_costs(${tests})
endfunction()

# Helpers that give every target of the tree the same flags.

set(VESK_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough
    -Wno-missing-field-initializers)
if(VESK_WERROR)
  list(APPEND VESK_WARNINGS -Werror)
endif()

# Unity builds compile a target's sources in batches, so that the heavy headers (JSON, Asio and
# Beast, GoogleTest) are parsed once per batch rather than once per file.
option(VESK_UNITY_BUILD "Compile each target's sources in batches" ON)
set(VESK_UNITY_BATCH_SIZE 16 CACHE STRING "Sources in one unity batch")
# Batches a target's sources from its last to its first. A source that comes first in its batch
# compiles as it would on its own; the sanitizer build of the checks batches in reverse, so that in
# each batch another source is first than in the release build, and fewer are left to compile alone.
option(VESK_UNITY_REVERSED "Batch each target's sources in reverse order" OFF)

# CTest runs each test of a GoogleTest program in a process of its own, so that tests can be picked
# by name and label. With VESK_TESTS_PER_PROGRAM, each program is also one test that runs all of its
# tests in one process (label `program`), and the tests it lists are labelled `case`: `ctest -LE
# case` runs every program once. Under the sanitizers a process takes a third of a second to start,
# most of the run when each test has a process of its own.
option(VESK_TESTS_PER_PROGRAM "Register each test program with CTest as one test as well" OFF)
# A bound for a whole program's run; each of its tests keeps its own bound (vesk_test's TIMEOUT).
set(VESK_TEST_PROGRAM_TIMEOUT 600)

# GCC's "undefined" group leaves out float-cast-overflow (a double out of an integer's range cast
# to it), a fault that numbers read from outside can cause; it is asked for by name.
set(VESK_UBSAN_CHECKS undefined,float-cast-overflow)
# Of that group, three checks are left out by default, each instrumenting every pointer step or
# access for little this tree needs: pointer-overflow (arithmetic that wraps around the address
# space; an access through such a pointer is AddressSanitizer's to report), null (a null pointer
# used; its access is reported by AddressSanitizer as a fault at that line) and alignment (a
# misaligned access; the tree reads outside bytes with memcpy, never through a cast pointer).
# Together they cost two fifths of the sanitizer build. Empty: the whole group.
set(VESK_UBSAN_LEFT_OUT pointer-overflow,null,alignment CACHE STRING
    "Checks of the undefined group the sanitizer build leaves out")
if(VESK_SANITIZE)
  add_compile_options(-fsanitize=address,${VESK_UBSAN_CHECKS} -fno-omit-frame-pointer
                      -fno-sanitize-recover=${VESK_UBSAN_CHECKS})
  if(VESK_UBSAN_LEFT_OUT)
    add_compile_options(-fno-sanitize=${VESK_UBSAN_LEFT_OUT})
  endif()
  add_link_options(-fsanitize=address,${VESK_UBSAN_CHECKS})
endif()

# ThreadSanitizer: for the tests labelled `threads` (see vesk_test). It cannot be combined with
# AddressSanitizer, hence a build of its own.
if(VESK_TSAN)
  if(VESK_SANITIZE OR VESK_FUZZ)
    message(FATAL_ERROR "VESK_TSAN cannot be combined with VESK_SANITIZE or VESK_FUZZ")
  endif()
  # GCC warns that ThreadSanitizer does not model atomic_thread_fence, which Boost.Asio's handler
  # invocation uses; the scheduler's own locks already order what the fence orders.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer
                      $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
  add_link_options(-fsanitize=thread)
endif()

# libFuzzer targets (tests/fuzz): the whole tree is instrumented for coverage and built under
# AddressSanitizer and UndefinedBehaviorSanitizer; only the fuzz programs link libFuzzer's main.
if(VESK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VESK_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,${VESK_UBSAN_CHECKS}
                      -fno-omit-frame-pointer -fno-sanitize-recover=${VESK_UBSAN_CHECKS})
  add_link_options(-fsanitize=address,${VESK_UBSAN_CHECKS})
endif()

# The SDK's read-only resources (default lists, certificates) are staged here at configure time, as
# the resources directory that platform::Paths resolves would hold them.
set(VESK_RESOURCES_DIR ${CMAKE_BINARY_DIR}/resources)

# vesk_target_defaults(<target>): warnings and the repository-rooted include path.
function(vesk_target_defaults target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
  else()
    target_compile_options(${target} PRIVATE ${VESK_WARNINGS})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    set_target_properties(${target} PROPERTIES UNITY_BUILD ${VESK_UNITY_BUILD} UNITY_BUILD_BATCH_SIZE ${VESK_UNITY_BATCH_SIZE})
    if(VESK_UNITY_REVERSED)
      # Once the whole tree is read, so that sources added after this call are reversed too.
      # (A deferred call reads its arguments when it runs: the target's name is written in now.)
      cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] \
                                CALL vesk_reverse_sources [[${target}]])")
    endif()
  endif()
endfunction()

function(vesk_reverse_sources target)
  get_target_property(sources ${target} SOURCES)
  list(REVERSE sources)
  set_property(TARGET ${target} PROPERTY SOURCES ${sources})
endfunction()

# The test binaries that hold tests labelled `threads`; the ThreadSanitizer run builds only these.
if(VESK_BUILD_TESTS)
  add_custom_target(vesk_thread_tests)
endif()

# vesk_sources_with_tests(<out> <regex> <source>...): the sources that define a test whose CTest
# name matches <regex>, and those that define none. A test's names are taken as CTest gives them
# (Suite.Test; Prefix/Suite.Test/0 and Suite.Test/0 for value-parameterised tests; Suite/0.Test for
# typed ones), so that a source is kept whenever one of its tests may be labelled `threads`.
function(vesk_sources_with_tests out regex)
  set(ws "[ \t\r\n]*")
  set(name "[A-Za-z0-9_]+")
  set(kept)
  foreach(source IN LISTS ARGN)
    set(path ${source})
    if(NOT IS_ABSOLUTE ${path})
      set(path ${CMAKE_CURRENT_SOURCE_DIR}/${source})
    endif()
    file(READ ${path} text)
    string(REGEX MATCHALL "(TEST|TEST_F|TEST_P|TYPED_TEST)\\(${ws}${name}${ws},${ws}${name}"
           tests "${text}")
    if(NOT tests)
      list(APPEND kept ${source})
      continue()
    endif()
    string(REGEX MATCHALL "INSTANTIATE_TEST_SUITE_P\\(${ws}${name}" prefixes "${text}")
    list(TRANSFORM prefixes REPLACE "INSTANTIATE_TEST_SUITE_P\\(${ws}" "")
    set(labelled FALSE)
    foreach(test IN LISTS tests)
      string(REGEX REPLACE "^[A-Z_]+\\(${ws}(${name})${ws},${ws}(${name})$" "\\1;\\2" parts
             "${test}")
      list(GET parts 0 suite)
      list(GET parts 1 case)
      set(names "${suite}.${case}" "${suite}.${case}/0" "${suite}/0.${case}")
      foreach(prefix IN LISTS prefixes)
        list(APPEND names "${prefix}/${suite}.${case}/0")
      endforeach()
      foreach(candidate IN LISTS names)
        if(candidate MATCHES "${regex}")
          set(labelled TRUE)
        endif()
      endforeach()
    endforeach()
    if(labelled)
      list(APPEND kept ${source})
    endif()
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# vesk_test(<name> SOURCES ... LIBS ... [THREADS <regex>] [TIMEOUT <seconds>]): one GoogleTest
# binary registered with CTest. The tests whose full names (Suite.Test, Prefix/Suite.Test/N) match
# the THREADS regex are those that cross threads (a real runtime, sockets, threads of their own);
# they get the CTest label `threads`, which the ThreadSanitizer run selects. Each test may take
# TIMEOUT seconds (120 by default): more only for long simulations, which a sanitizer slows most.
#
# Under ThreadSanitizer (VESK_TSAN), where only the tests labelled `threads` run, a binary is built
# from the sources that hold such a test and those that hold no test (fixtures, helpers); the rest
# would be compiled for nothing.
function(vesk_test name)
  cmake_parse_arguments(ARG "" "THREADS;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT DEFINED ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(sources ${ARG_SOURCES})
  if(VESK_TSAN AND DEFINED ARG_THREADS)
    vesk_sources_with_tests(sources "${ARG_THREADS}" ${ARG_SOURCES})
  endif()
  add_executable(${name} ${sources})
  vesk_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  set(properties TIMEOUT ${ARG_TIMEOUT})
  set(thread_labels threads)
  if(VESK_TESTS_PER_PROGRAM)
    list(APPEND properties LABELS case)
    set(thread_labels "case;threads")
    # Under ThreadSanitizer the program runs its tests labelled threads alone (added below).
    if(NOT VESK_TSAN)
      add_test(NAME ${name} COMMAND ${name} --gtest_brief=1
               WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      set_tests_properties(${name} PROPERTIES LABELS program TIMEOUT ${VESK_TEST_PROGRAM_TIMEOUT})
    endif()
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  if(DEFINED ARG_THREADS)
    add_dependencies(vesk_thread_tests ${name})
    # Runs in CTest after the discovered tests of this directory are declared: gtest_discover_tests
    # leaves their names in <name>_TESTS (a value-parameterised test's with its parameter after "  #").
    set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_threads_label.cmake)
    string(CONCAT script
        "set(filter)\n"
        "foreach(test IN LISTS ${name}_TESTS)\n"
        "  if(test MATCHES [==[${ARG_THREADS}]==])\n"
        "    set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${thread_labels}\")\n"
        "    string(REGEX REPLACE \"  #.*\" \"\" gtest_name \"\${test}\")\n"
        "    string(APPEND filter \":\${gtest_name}\")\n"
        "  endif()\n"
        "endforeach()\n")
    if(VESK_TESTS_PER_PROGRAM AND VESK_TSAN)
      # The program, once, running those tests (GoogleTest's filter takes their names, not a regex).
      string(APPEND script
           "if(filter)\n"
           "  string(SUBSTRING \"\${filter}\" 1 -1 filter)\n"
           "  add_test([==[${name}]==] [==[$<TARGET_FILE:${name}>]==] --gtest_brief=1\n"
           "           \"--gtest_filter=\${filter}\")\n"
           "  set_tests_properties([==[${name}]==] PROPERTIES LABELS program\n"
           "    TIMEOUT ${VESK_TEST_PROGRAM_TIMEOUT}\n"
           "    WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==])\n"
           "endif()\n")
    endif()
    file(GENERATE OUTPUT ${label_script} CONTENT "${script}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
  endif()
endfunction()

# vesk_bench(<name> SOURCES ... LIBS ...): one Google Benchmark program (built, not run by CTest).
function(vesk_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  vesk_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vesk_bench_common benchmark::benchmark_main)
endfunction()

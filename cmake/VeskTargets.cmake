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

if(VESK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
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
    set_target_properties(${target} PROPERTIES UNITY_BUILD ${VESK_UNITY_BUILD} UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()

# vesk_test(<name> SOURCES ... LIBS ...): one GoogleTest binary registered with CTest.
function(vesk_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  vesk_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# vesk_bench(<name> SOURCES ... LIBS ...): one Google Benchmark program (built, not run by CTest).
function(vesk_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  vesk_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vesk_bench_common benchmark::benchmark_main)
endfunction()

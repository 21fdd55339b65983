# The location engine's version: 40 lower-case hex digits fixed when the tree is configured. It is
# the commit the tree was built from; outside a git checkout, the SHA-1 of the project version.
find_package(Git QUIET)
set(VESK_ENGINE_VERSION "")
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD
                  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                  OUTPUT_VARIABLE VESK_ENGINE_VERSION
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT VESK_ENGINE_VERSION MATCHES "^[0-9a-f]{40}$")
  string(SHA1 VESK_ENGINE_VERSION "vesk-engine-${PROJECT_VERSION}")
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/engine_version.h.in
               ${CMAKE_BINARY_DIR}/generated/vesk/engine_version.h @ONLY)
add_library(vesk_engine_version INTERFACE)
target_include_directories(vesk_engine_version INTERFACE ${CMAKE_BINARY_DIR}/generated)

# The location engine's version: 40 lower-case hex digits, the commit the tree is built from, or,
# outside a git checkout, the SHA-1 of the project version. cmake/WriteEngineVersion.cmake works it
# out at every build and rewrites the header only when the value changed, so a new commit reaches
# the next build without a re-configure and an unchanged one rebuilds nothing.
find_package(Git QUIET)
set(VESK_ENGINE_VERSION_HEADER ${CMAKE_BINARY_DIR}/generated/vesk/engine_version.h)
set(VESK_ENGINE_VERSION_COMMAND
    ${CMAKE_COMMAND}
    -DGIT_EXECUTABLE=${GIT_EXECUTABLE}
    -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
    -DPROJECT_VERSION=${PROJECT_VERSION}
    -DTEMPLATE=${CMAKE_SOURCE_DIR}/cmake/engine_version.h.in
    -DOUTPUT=${VESK_ENGINE_VERSION_HEADER}
    -P ${CMAKE_SOURCE_DIR}/cmake/WriteEngineVersion.cmake)
# Once now, so that the header exists for tools that read the tree before the first build.
execute_process(COMMAND ${VESK_ENGINE_VERSION_COMMAND})
add_custom_target(vesk_engine_version_header
  COMMAND ${VESK_ENGINE_VERSION_COMMAND}
  BYPRODUCTS ${VESK_ENGINE_VERSION_HEADER}
  COMMENT "Engine version from the current commit"
  VERBATIM)
add_library(vesk_engine_version INTERFACE)
add_dependencies(vesk_engine_version vesk_engine_version_header)
target_include_directories(vesk_engine_version INTERFACE ${CMAKE_BINARY_DIR}/generated)

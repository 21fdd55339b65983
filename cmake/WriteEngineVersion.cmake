# Writes the engine version header (cmake -P script; see VeskVersion.cmake). Inputs: GIT_EXECUTABLE
# (may be empty), SOURCE_DIR, PROJECT_VERSION, TEMPLATE, OUTPUT.
set(VESK_ENGINE_VERSION "")
if(GIT_EXECUTABLE)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD
                  WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_VARIABLE VESK_ENGINE_VERSION
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
# CMake's regular expressions have no {n} repetition: check the length and the digits apart.
string(LENGTH "${VESK_ENGINE_VERSION}" length)
if(NOT length EQUAL 40 OR NOT VESK_ENGINE_VERSION MATCHES "^[0-9a-f]+$")
  string(SHA1 VESK_ENGINE_VERSION "vesk-engine-${PROJECT_VERSION}")
endif()
# configure_file leaves the file untouched when its content would not change.
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)

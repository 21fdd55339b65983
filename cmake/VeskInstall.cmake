# `cmake --install` puts the SDK under a prefix the way C++ libraries are installed: the headers
# under include/ (rooted as in the tree), the libraries under lib/ (static unless BUILD_SHARED_LIBS
# is set), the SDK's read-only resources under share/vesk/resources, and a CMake package
# configuration, so that an app writes
#
#     find_package(Vesk CONFIG REQUIRED)
#     target_link_libraries(app PRIVATE Vesk::vesk)
#
# Only a tree that builds the central manager installs anything.
if(NOT TARGET vesk_central)
  return()
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The one target an app links: the central manager and everything under it.
add_library(vesk_sdk INTERFACE)
target_link_libraries(vesk_sdk INTERFACE vesk_central)
set_target_properties(vesk_sdk PROPERTIES EXPORT_NAME vesk)
add_library(Vesk::vesk ALIAS vesk_sdk)

set(VESK_INSTALLED_TARGETS
    vesk_sdk vesk_central vesk_services vesk_cloud vesk_sensing vesk_mobile vesk_engine
    vesk_engine_version vesk_utils vesk_platform vesk_platform_network vesk_platform_bluetooth
    vesk_platform_location vesk_platform_motion vesk_asio vesk_linalg vesk_imaging)

# Include directories of the build tree (the source root, generated headers) hold only in the build
# tree; installed, the headers are under include/.
foreach(target IN LISTS VESK_INSTALLED_TARGETS)
  foreach(property INTERFACE_INCLUDE_DIRECTORIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES)
    get_target_property(dirs ${target} ${property})
    if(NOT dirs)
      continue()
    endif()
    set(wrapped "")
    foreach(dir IN LISTS dirs)
      if(IS_ABSOLUTE "${dir}")
        list(APPEND wrapped "$<BUILD_INTERFACE:${dir}>")
      else()
        list(APPEND wrapped "${dir}")
      endif()
    endforeach()
    set_target_properties(${target} PROPERTIES ${property} "${wrapped}")
  endforeach()
  target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endforeach()

install(TARGETS ${VESK_INSTALLED_TARGETS} EXPORT VeskTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT VeskTargets NAMESPACE Vesk:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Vesk)
# Each library goes with its headers, or neither: the simulated radio (platform/sim) is not
# installed, so neither are its headers, which an app could include and then not link.
foreach(dir platform sdk location)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/${dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${dir}
    FILES_MATCHING PATTERN "*.h"
    REGEX "/platform/sim$" EXCLUDE)
endforeach()
install(FILES ${VESK_ENGINE_VERSION_HEADER} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vesk)
install(DIRECTORY ${VESK_RESOURCES_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/vesk/resources)

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/VeskConfig.cmake.in
  ${CMAKE_BINARY_DIR}/VeskConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Vesk
  PATH_VARS CMAKE_INSTALL_DATADIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/VeskConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/VeskConfig.cmake ${CMAKE_BINARY_DIR}/VeskConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Vesk)

# cmake --install puts the shared library (only its exports visible), the
# header, a CMake package, a pkg-config file and the mapping assets under the
# prefix, so a host builds with find_package(korvel_shared) or pkg-config.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# A package without its mapping assets would give hosts contexts that name no
# block, and its .pc file and CMake package would point at a missing folder:
# the assets are required unless the install is told to leave them out.
# Configuring stops while they are missing, before a whole build is spent;
# the test script, which generates them while it builds, defers the check to
# the install.
option(KORVEL_INSTALL_ASSETS "Install the generated mapping assets with the library" ON)
option(KORVEL_ASSETS_FROM_BUILD "The mapping assets are generated while building: check them when installing" OFF)
if(KORVEL_INSTALL_ASSETS)
  set(KORVEL_ASSETS_FILE ${PROJECT_SOURCE_DIR}/assets/block_mappings_v1.json)
  set(KORVEL_ASSETS_MISSING_MESSAGE "The mapping assets are missing: ${KORVEL_ASSETS_FILE}. \
Generate them with tools/setup.sh (as root on Debian 12: it installs the packages and Node modules the \
generator needs and writes assets/), then run this step again; or configure with \
-DKORVEL_INSTALL_ASSETS=OFF to build and install the library without them.")
  if(NOT KORVEL_ASSETS_FROM_BUILD AND NOT EXISTS ${KORVEL_ASSETS_FILE})
    message(FATAL_ERROR "${KORVEL_ASSETS_MISSING_MESSAGE}")
  endif()
  install(CODE "if(NOT EXISTS \"${KORVEL_ASSETS_FILE}\")
  message(FATAL_ERROR \"${KORVEL_ASSETS_MISSING_MESSAGE}\")
endif()")
endif()

set_target_properties(korvel_shared PROPERTIES PUBLIC_HEADER ${PROJECT_SOURCE_DIR}/include/korvel_shared.h)
target_include_directories(korvel_shared INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS korvel_shared EXPORT korvel_sharedTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT korvel_sharedTargets NAMESPACE korvel_shared::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/korvel_shared)

set(KORVEL_PACKAGE_DIR ${PROJECT_BINARY_DIR}/package)
file(WRITE ${KORVEL_PACKAGE_DIR}/korvel_sharedConfig.cmake.in [=[
@PACKAGE_INIT@
include("${CMAKE_CURRENT_LIST_DIR}/korvel_sharedTargets.cmake")
]=])
if(KORVEL_INSTALL_ASSETS)
  file(APPEND ${KORVEL_PACKAGE_DIR}/korvel_sharedConfig.cmake.in [=[
# The mapping assets a context is created with.
set_and_check(korvel_shared_ASSETS_DIR "@PACKAGE_KORVEL_INSTALL_ASSETS_DIR@")
]=])
endif()
set(KORVEL_INSTALL_ASSETS_DIR ${CMAKE_INSTALL_DATADIR}/korvel_shared/assets)
configure_package_config_file(${KORVEL_PACKAGE_DIR}/korvel_sharedConfig.cmake.in
  ${KORVEL_PACKAGE_DIR}/korvel_sharedConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/korvel_shared
  PATH_VARS KORVEL_INSTALL_ASSETS_DIR)
write_basic_package_version_file(${KORVEL_PACKAGE_DIR}/korvel_sharedConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${KORVEL_PACKAGE_DIR}/korvel_sharedConfig.cmake ${KORVEL_PACKAGE_DIR}/korvel_sharedConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/korvel_shared)

include(${CMAKE_CURRENT_LIST_DIR}/PkgConfigFile.cmake)
set(KORVEL_PC_ASSETS_DIR "")
if(KORVEL_INSTALL_ASSETS)
  set(KORVEL_PC_ASSETS_DIR ${KORVEL_INSTALL_ASSETS_DIR})
endif()
korvel_write_pc_file(${KORVEL_PACKAGE_DIR}/korvel_shared.pc "${CMAKE_INSTALL_PREFIX}" "${CMAKE_INSTALL_LIBDIR}"
  "${CMAKE_INSTALL_INCLUDEDIR}" "${KORVEL_PC_ASSETS_DIR}" ${PROJECT_VERSION})
install(FILES ${KORVEL_PACKAGE_DIR}/korvel_shared.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(KORVEL_INSTALL_ASSETS)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/assets/ DESTINATION ${KORVEL_INSTALL_ASSETS_DIR}
    PATTERN coverage_report.txt EXCLUDE)
endif()

# SPDX-License-Identifier: MIT
# cmake --install, in three components:
#   runtime      libqzadv_isp.so.1.x.y, libqzadv_isp_ctl.so.1.x.y and libqzadv_isp_io.so.1.x.y,
#                with their SONAME links, isp-check, and without the simulator the
#                board's isp-shell (--connect)
#   development  qzadv_isp.h, qzadv_isp_ctl.h, qzadv_isp_io.h, the namelinks, the CMake
#                package, qzadv_isp.pc, qzadv_isp_ctl.pc and qzadv_isp_io.pc
#   simulator    libqzadv_isp_sim, the platform and simulator headers, its .pc,
#                its CMake targets (find_package(qzadv_isp COMPONENTS sim)) and
#                isp-shell: for development hosts, never for a board image
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QZADV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qzadv_isp)
# The pkg-config files find the prefix from where they are (${pcfiledir}), so
# a staged or moved tree works as it stands, with or without
# PKG_CONFIG_SYSROOT_DIR.
file(RELATIVE_PATH QZADV_PC_UP ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" QZADV_PC_UP "${QZADV_PC_UP}")
set(QZADV_PC_PREFIX "\${pcfiledir}/${QZADV_PC_UP}")

install(TARGETS qzadv_isp qzadv_isp_ctl qzadv_isp_io EXPORT qzadv_isp-targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/qzadv_isp.h ctl/qzadv_isp_ctl.h io/qzadv_isp_io.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(EXPORT qzadv_isp-targets NAMESPACE qzadv_isp:: DESTINATION ${QZADV_CMAKE_DIR} COMPONENT development)
configure_package_config_file(cmake/qzadv_isp-config.cmake.in ${PROJECT_BINARY_DIR}/qzadv_isp-config.cmake
                              INSTALL_DESTINATION ${QZADV_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qzadv_isp-config-version.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qzadv_isp-config.cmake ${PROJECT_BINARY_DIR}/qzadv_isp-config-version.cmake
        DESTINATION ${QZADV_CMAKE_DIR} COMPONENT development)
foreach(pc qzadv_isp qzadv_isp_ctl qzadv_isp_io)
  configure_file(cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
endforeach()

if(QZADV_ISP_BUILD_SIM)
  # The platform headers go beside the simulator's, under include/qzadv_isp/:
  # only simulator users get their generic names on the include path.
  set(QZADV_SIM_HEADERS ${CMAKE_INSTALL_INCLUDEDIR}/qzadv_isp)
  target_include_directories(qzadv_isp_sim PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
                                                   $<INSTALL_INTERFACE:${QZADV_SIM_HEADERS}>)
  install(TARGETS qzadv_isp_sim EXPORT qzadv_isp-sim-targets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT simulator NAMELINK_COMPONENT simulator)
  install(FILES platform/isp_platform.h platform/isp_records.h sim/qzadv_isp_sim.h
          DESTINATION ${QZADV_SIM_HEADERS} COMPONENT simulator)
  install(EXPORT qzadv_isp-sim-targets NAMESPACE qzadv_isp:: DESTINATION ${QZADV_CMAKE_DIR} COMPONENT simulator)
  configure_file(cmake/qzadv_isp_sim.pc.in ${PROJECT_BINARY_DIR}/qzadv_isp_sim.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/qzadv_isp_sim.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT simulator)
endif()
if(QZADV_ISP_BUILD_TOOLS)
  # With the simulator the shell is a development host's; without it, the
  # board's (--connect alone, libc alone), in the runtime component.
  if(QZADV_ISP_BUILD_SIM)
    install(TARGETS isp-shell RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT simulator)
  else()
    install(TARGETS isp-shell RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  endif()
  # The driver check is for the board too: the runtime component, always.
  install(TARGETS isp-check RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endif()

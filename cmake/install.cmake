# cmake --install: the library with its SONAME links, the public and platform
# headers, the simulator, the shell, a CMake package and pkg-config files.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QZADV_PKG_HEADERS ${CMAKE_INSTALL_INCLUDEDIR}/qzadv_isp)
target_include_directories(qzadv_isp_sim PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
                                                 $<INSTALL_INTERFACE:${QZADV_PKG_HEADERS}>)
set_target_properties(qzadv_isp_sim PROPERTIES EXPORT_NAME sim)
set_target_properties(isp-shell PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")

install(TARGETS qzadv_isp qzadv_isp_sim EXPORT qzadv_isp-targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS isp-shell RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES include/qzadv_isp.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES platform/isp_platform.h platform/isp_records.h platform/qz_layout.h sim/qzadv_isp_sim.h
        DESTINATION ${QZADV_PKG_HEADERS})

set(QZADV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qzadv_isp)
install(EXPORT qzadv_isp-targets NAMESPACE qzadv_isp:: DESTINATION ${QZADV_CMAKE_DIR})
configure_package_config_file(cmake/qzadv_isp-config.cmake.in ${PROJECT_BINARY_DIR}/qzadv_isp-config.cmake
                              INSTALL_DESTINATION ${QZADV_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qzadv_isp-config-version.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qzadv_isp-config.cmake ${PROJECT_BINARY_DIR}/qzadv_isp-config-version.cmake
        DESTINATION ${QZADV_CMAKE_DIR})

# Relocatable: the prefix is found from where the .pc file lies.
file(RELATIVE_PATH QZADV_PC_UP /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
set(QZADV_PC_PREFIX "\${pcfiledir}/${QZADV_PC_UP}")
foreach(pc qzadv_isp qzadv_isp_sim)
  configure_file(cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

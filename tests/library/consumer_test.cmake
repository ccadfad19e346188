# SPDX-License-Identifier: MIT
# Installs the build tree with DESTDIR into a scratch staging directory, as a
# package build does, then builds the example application against it twice,
# with find_package and with pkg-config under PKG_CONFIG_SYSROOT_DIR, and runs
# both, and the control layer's example with find_package (the layer, then
# the simulator, with --as-needed); checks that nothing installed carries a
# RUNPATH and that the .pc files are relocatable; then runs the installed
# shell.
foreach(var BUILD_DIR SOURCE_DIR WORK C_COMPILER PREFIX LIBDIR)
  if(NOT ${var})
    message(FATAL_ERROR "consumer_test: ${var} not set")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
set(stage ${WORK}/stage)
set(root ${stage}${PREFIX})

include(${CMAKE_CURRENT_LIST_DIR}/../support/run_checked.cmake)

run(${CMAKE_COMMAND} -E env DESTDIR=${stage} ${CMAKE_COMMAND} --install ${BUILD_DIR})
foreach(f include/qzadv_isp.h include/qzadv_isp_ctl.h ${LIBDIR}/libqzadv_isp_ctl.so ${LIBDIR}/pkgconfig/qzadv_isp_ctl.pc
          include/qzadv_isp/isp_records.h include/qzadv_isp/qzadv_isp_sim.h bin/isp-shell
          ${LIBDIR}/libqzadv_isp.so ${LIBDIR}/libqzadv_isp.so.1 ${LIBDIR}/cmake/qzadv_isp/qzadv_isp-config.cmake
          ${LIBDIR}/cmake/qzadv_isp/qzadv_isp-sim-targets.cmake ${LIBDIR}/pkgconfig/qzadv_isp.pc
          ${LIBDIR}/pkgconfig/qzadv_isp_sim.pc)
  if(NOT EXISTS ${root}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

# find_package
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/library/consumer -B ${WORK}/cmake -G Ninja -DCMAKE_PREFIX_PATH=${root}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DEXAMPLES=${SOURCE_DIR}/examples)
run(${CMAKE_COMMAND} --build ${WORK}/cmake)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${root}/${LIBDIR} ${WORK}/cmake/camera_app)
message(STATUS "find_package consumer: ${last_output}")
run(${CMAKE_COMMAND} -E chdir ${WORK} ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${root}/${LIBDIR} ${WORK}/cmake/camera_ctl)
if(NOT last_output MATCHES "saved camera.isp")
  message(FATAL_ERROR "find_package layer consumer: ${last_output}")
endif()

# No installed binary or library carries a RUNPATH: a package's files are
# found where the system's loader looks.
file(GLOB installed ${root}/bin/* ${root}/${LIBDIR}/*.so*)
foreach(f ${installed})
  if(NOT IS_SYMLINK ${f})
    run(readelf -d ${f})
    if(last_output MATCHES "R(UN)?PATH")
      message(FATAL_ERROR "installed with a RUNPATH: ${f}")
    endif()
  endif()
endforeach()

# The .pc files are relocatable: read in place, with no sysroot, they name
# the staged tree.
run(${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${root}/${LIBDIR}/pkgconfig pkg-config --cflags --libs qzadv_isp_ctl)
string(REGEX MATCH "-I([^ ]+)" found "${last_output}")
get_filename_component(include_dir "${CMAKE_MATCH_1}" REALPATH)
string(REGEX MATCH "-L([^ ]+)" found "${last_output}")
get_filename_component(lib_dir "${CMAKE_MATCH_1}" REALPATH)
get_filename_component(want_include ${root}/include REALPATH)
get_filename_component(want_lib ${root}/${LIBDIR} REALPATH)
if(NOT include_dir STREQUAL want_include OR NOT lib_dir STREQUAL want_lib)
  message(FATAL_ERROR "qzadv_isp_ctl.pc does not name the tree it is in: ${last_output}")
endif()

# pkg-config, as a cross build sees a staged tree
run(${CMAKE_COMMAND} -E env PKG_CONFIG_SYSROOT_DIR=${stage} PKG_CONFIG_LIBDIR=${root}/${LIBDIR}/pkgconfig
    pkg-config --cflags --libs qzadv_isp_sim)
string(STRIP "${last_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${C_COMPILER} -std=c99 ${SOURCE_DIR}/examples/camera_app.c ${SOURCE_DIR}/examples/demo_sensor.c ${flags}
    -o ${WORK}/camera_app_pc)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${root}/${LIBDIR} ${WORK}/camera_app_pc)
message(STATUS "pkg-config consumer: ${last_output}")

# The installed shell, with no RUNPATH: the loader's path finds its libraries.
file(WRITE ${WORK}/script.isp "sensor full\ninit\ncontrast value 200\ncontrast\n")
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${root}/${LIBDIR} ${root}/bin/isp-shell -f ${WORK}/script.isp)
if(NOT last_output MATCHES "contrast: value 200")
  message(FATAL_ERROR "installed isp-shell: ${last_output}")
endif()

# SPDX-License-Identifier: MIT
# Installs the build tree with DESTDIR into a scratch staging directory, as a
# package build does, then builds the example application against it twice,
# with find_package and with pkg-config under PKG_CONFIG_SYSROOT_DIR, and runs
# both, and the control layer's example with find_package; then runs the
# installed shell.
foreach(var BUILD_DIR SOURCE_DIR WORK C_COMPILER PREFIX LIBDIR)
  if(NOT ${var})
    message(FATAL_ERROR "consumer_test: ${var} not set")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
set(stage ${WORK}/stage)
set(root ${stage}${PREFIX})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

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

# pkg-config, as a cross build sees a staged tree
run(${CMAKE_COMMAND} -E env PKG_CONFIG_SYSROOT_DIR=${stage} PKG_CONFIG_LIBDIR=${root}/${LIBDIR}/pkgconfig
    pkg-config --cflags --libs qzadv_isp_sim)
string(STRIP "${last_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${C_COMPILER} -std=c99 ${SOURCE_DIR}/examples/camera_app.c ${SOURCE_DIR}/examples/demo_sensor.c ${flags}
    -o ${WORK}/camera_app_pc)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${root}/${LIBDIR} ${WORK}/camera_app_pc)
message(STATUS "pkg-config consumer: ${last_output}")

# The installed shell finds its libraries beside it.
file(WRITE ${WORK}/script.isp "sensor full\ninit\ncontrast value 200\ncontrast\n")
run(${root}/bin/isp-shell -f ${WORK}/script.isp)
if(NOT last_output MATCHES "contrast: value 200")
  message(FATAL_ERROR "installed isp-shell: ${last_output}")
endif()

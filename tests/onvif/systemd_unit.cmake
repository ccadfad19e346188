# SPDX-License-Identifier: MIT
# The systemd unit as a package installs it: the project configured for
# /usr with the unit asked for, its "systemd" component installed into a
# staging root beside isp-onvif and its page, then checked there by
# systemd-analyze (verify, and security offline at 2.5 or below) and by
# systemd-sysusers, which must create the user the unit runs as.
foreach(var SOURCE_DIR WORK ONVIF PAGE ANALYZE SYSUSERS)
  if(NOT ${var})
    message(FATAL_ERROR "systemd_unit: ${var} not set")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
set(stage ${WORK}/stage)
include(${CMAKE_CURRENT_LIST_DIR}/../support/run_checked.cmake)

run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK}/build -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF
    -DQZADV_ISP_BUILD_SIM=OFF -DQZADV_ISP_BUILD_TOOLS=OFF -DQZADV_ISP_BUILD_EXAMPLES=OFF -DQZADV_ISP_BUILD_ONVIF=ON
    -DQZADV_ISP_INSTALL_SYSTEMD_UNIT=ON -DQZADV_ISP_SYSTEMD_UNITDIR=/usr/lib/systemd/system
    -DQZADV_ISP_SYSUSERSDIR=/usr/lib/sysusers.d)
run(${CMAKE_COMMAND} -E env DESTDIR=${stage} ${CMAKE_COMMAND} --install ${WORK}/build --component systemd)
set(unit ${stage}/usr/lib/systemd/system/isp-onvif.service)
file(READ ${unit} text)
if(NOT text MATCHES "\nExecStart=/usr/bin/isp-onvif --config /etc/isp-onvif/isp-onvif.conf\n")
  message(FATAL_ERROR "the unit does not start the binary of its prefix:\n${text}")
endif()

# What the image around it has: the binary, its page, kill, and systemd's
# own targets that the unit is ordered against.
file(COPY ${ONVIF} DESTINATION ${stage}/usr/bin)
file(COPY ${PAGE} DESTINATION ${stage}/usr/share/man/man8)
find_program(kill kill REQUIRED)
file(COPY ${kill} DESTINATION ${stage}/bin)
file(GLOB targets /lib/systemd/system/*.target /usr/lib/systemd/system/*.target)
file(COPY ${targets} DESTINATION ${stage}/usr/lib/systemd/system)
file(MAKE_DIRECTORY ${stage}/etc)

run(${CMAKE_COMMAND} -E env MANPATH=${stage}/usr/share/man ${ANALYZE} verify --root=${stage} isp-onvif.service)
if(NOT "${last_output}${last_error}" STREQUAL "")
  message(FATAL_ERROR "systemd-analyze verify: ${last_output}${last_error}")
endif()
run(${ANALYZE} security --offline=yes --root=${stage} isp-onvif.service)
set(last_output "${last_output}${last_error}")
if(NOT last_output MATCHES "Overall exposure level for isp-onvif.service: ([0-9]+)\\.([0-9])")
  message(FATAL_ERROR "systemd-analyze security gave no exposure:\n${last_output}")
endif()
math(EXPR tenths "${CMAKE_MATCH_1} * 10 + ${CMAKE_MATCH_2}")
if(tenths GREATER 25)
  message(FATAL_ERROR "systemd-analyze security: exposure ${CMAKE_MATCH_1}.${CMAKE_MATCH_2}, above 2.5:\n${last_output}")
endif()
message(STATUS "exposure ${CMAKE_MATCH_1}.${CMAKE_MATCH_2}")

run(${SYSUSERS} --root=${stage})
file(STRINGS ${stage}/etc/passwd user REGEX "^isp-onvif:")
file(STRINGS ${stage}/etc/group group REGEX "^isp-onvif:")
if(NOT user OR NOT group)
  message(FATAL_ERROR "systemd-sysusers made no isp-onvif user and group")
endif()

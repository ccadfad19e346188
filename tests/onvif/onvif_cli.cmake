# SPDX-License-Identifier: MIT
# isp-onvif's command line as a user meets it: help and version, an unknown
# option named as unknown, what is missing named, and --check-config saying
# what would be done without binding anything.
foreach(var ONVIF WORK)
  if(NOT ${var})
    message(FATAL_ERROR "onvif_cli: ${var} not set")
  endif()
endforeach()
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/users "admin Administrator adm1n-Secret\nop Operator 0perator#Pass\nview User v1ewer-Pass\n")
file(CHMOD ${WORK}/users PERMISSIONS OWNER_READ OWNER_WRITE)

# expect(NAME STATUS OUT-REGEX ERR-REGEX ARGS...)
function(expect name status out_re err_re)
  execute_process(COMMAND ${EMULATOR} ${ONVIF} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL status OR NOT "${out}" MATCHES "${out_re}" OR NOT "${err}" MATCHES "${err_re}")
    message(FATAL_ERROR "${name}: isp-onvif ${ARGN}\n  status ${rc} (want ${status})\n"
                        "  stdout: ${out}\n  stderr: ${err}")
  endif()
  message(STATUS "${name}: ok")
endfunction()

expect(help 0 "^usage: isp-onvif --connect SOCKET.*--check-config" "^$" --help)
expect(h 0 "^usage: isp-onvif" "^$" -h)
expect(version 0 "^isp-onvif [0-9.]+\n$" "^$" --version)
expect(unknown_last 2 "^$" "^isp-onvif: unknown option --bogus\nusage:" --connect /x --bogus)
expect(unknown_short 2 "^$" "^isp-onvif: unknown argument '-x'" -x)
expect(no_value 2 "^$" "^isp-onvif: --users needs a value" --connect /x --users)
expect(missing 2 "^$" "^isp-onvif: --connect and --users are needed" --name gate)
# (--user: the tests may run as root, which isp-onvif refuses to stay.)
expect(check 0
       "configuration reads\n  control socket  /run/x.sock\n  listen          127.0.0.1:8080\n  users           ${WORK}/users: 3 \\(1 User, 1 Operator, 1 Administrator\\)\n  runs as         65534:65534 \\(uid 65534, gid 65534\\), once bound\n  discovery       off \\(no --interface\\)\n.*scope           onvif://www.onvif.org/name/gate\n.*scope           onvif://www.onvif.org/Profile/Streaming\n.*stream URI rtsp://cam/main; snapshot URI none\n  NTP servers     10.0.0.1, ntp.example.test\n"
       "^$" --connect /run/x.sock --users ${WORK}/users --listen 127.0.0.1:8080 --name gate --user 65534:65534
       --stream-uri rtsp://cam/main --ntp-server 10.0.0.1 --ntp-server ntp.example.test --check-config)
expect(check_bad_users 1 "^$" "^isp-onvif: ${WORK}/none" --connect /x --users ${WORK}/none --user 65534:65534
       --check-config)
expect(check_bad_user 1 "^$" "^isp-onvif: --user no-such-user-here: no such user" --connect /x --users ${WORK}/users
       --user no-such-user-here --check-config)
expect(check_interfaces 0 "\n  discovery       on lo\n" "^$" --connect /x --users ${WORK}/users --interface lo
       --user 65534:65534 --check-config)
# An interface that is not there: bound, then exit 1 with the reason before any request.
expect(no_interface 1 "^$" "^isp-onvif: --interface nosuch0: no such interface\n$" --connect /x --users ${WORK}/users
       --listen 127.0.0.1:0 --interface nosuch0 --user 65534:65534)
expect(listen_name 1 "^$" "^isp-onvif: --listen localhost:8080: not a numeric address and port" --connect /x
       --users ${WORK}/users --listen localhost:8080 --user 65534:65534 --interface none)
# An address that is not the machine's: bound never, exit 1 with the reason
# (192.0.2.0/24 is for documentation: nothing is sent).
expect(unbindable 1 "^$" "^isp-onvif: --listen 192.0.2.1:8080: " --connect /x --users ${WORK}/users
       --listen 192.0.2.1:8080 --user 65534:65534 --interface none)

# SPDX-License-Identifier: MIT
# isp-shell as a user runs it: options, standard output and error, exit statuses.
foreach(var SHELL SOURCE_DIR WORK)
  if(NOT ${var})
    message(FATAL_ERROR "shell_cli: ${var} not set")
  endif()
endforeach()
string(REPLACE "|" ";" EMULATOR "${EMULATOR}") # "qemu-arm|-L|/usr/..." from the build
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# expect(NAME STATUS OUT-REGEX ERR-REGEX ARGS... [INPUT FILE] [OUTPUT FILE])
function(expect name status out_re err_re)
  cmake_parse_arguments(E "" "INPUT;OUTPUT" "" ${ARGN})
  set(io)
  if(E_INPUT)
    list(APPEND io INPUT_FILE ${E_INPUT})
  endif()
  if(E_OUTPUT)
    list(APPEND io OUTPUT_FILE ${E_OUTPUT})
  else()
    list(APPEND io OUTPUT_VARIABLE out)
  endif()
  execute_process(COMMAND ${EMULATOR} ${SHELL} ${E_UNPARSED_ARGUMENTS} RESULT_VARIABLE rc ERROR_VARIABLE err ${io})
  if(NOT rc EQUAL status OR NOT "${out}" MATCHES "${out_re}" OR NOT "${err}" MATCHES "${err_re}")
    message(FATAL_ERROR "${name}: isp-shell ${E_UNPARSED_ARGUMENTS}\n  status ${rc} (want ${status})\n"
                        "  stdout: ${out}\n  stderr: ${err}")
  endif()
  message(STATUS "${name}: ok")
endfunction()

expect(demo 0 "isp> contrast table 200\n    ContrastCfg.mode: 0 -> 1" "" --demo)
file(WRITE ${WORK}/refused.isp "sensor full\ncontrast 300x\n")
expect(refused 1 "ADV_ISP version" "^${WORK}/refused.isp:2: contrast: '300x' is not a form of it; expected"
       -f ${WORK}/refused.isp)
expect(no_sensor 1 "^$" "no sensor driver registered yet" -c "contrast value 10")
expect(directory 2 "^$" "isp-shell: ${WORK}: Is a directory" -f ${WORK})
expect(missing 2 "^$" "isp-shell: ${WORK}/none.isp: No such file or directory" -f ${WORK}/none.isp)
file(WRITE ${WORK}/in.isp "sensor full\ncontrast value 200\ncontrast\nbogus\n")
expect(stdin 1 "contrast: value 200\n$" "^stdin:4: unknown command 'bogus'" -f - INPUT ${WORK}/in.isp)
expect(file_line 1 "contrast: value 200\n$" "^${WORK}/in.isp:4: unknown command 'bogus'" -f ${WORK}/in.isp)
expect(version 0 "^isp-shell [0-9.]+ \\(libqzadv_isp_ctl [0-9.]+\\)\n$" "^$" --version)
expect(twice 2 "^$" "one of -c, -f and --demo, once" -c list -c list)
expect(conflict 2 "^$" "one of -c, -f and --demo, once" -c list --demo)
expect(help_word 1 "^$" "help: 'nope' is not a command" -c "help nope")
expect(help 0 "contrast value\\|table VALUE.*sensor \\[full\\|minimal\\]" "^$" -c help)
if(EXISTS /dev/full)
  expect(write_error 1 "" "writing standard output" -c help OUTPUT /dev/full)
endif()
# Arguments are all read first; a missing value names what it wants.
expect(version_and_bogus 2 "^$" "unknown argument '--bogus'" --version --bogus)
expect(no_value 2 "^$" "isp-shell: --connect needs a value \\(SOCKET\\)" --connect)
# A NUL in a line is refused with its offset; a line past the limit ends the
# script, /dev/zero included, --keep-going or not.
file(WRITE ${WORK}/nul.isp "sensor full\nbrightness 10 junk\nbrightness\n")
file(READ ${WORK}/nul.isp nul_text HEX)
string(REPLACE "3130206a756e6b" "313000206a756e6b" nul_text "${nul_text}") # "10 junk" -> "10\0 junk"
string(REGEX REPLACE "(..)" "\\\\x\\1" nul_text "${nul_text}")
execute_process(COMMAND printf "${nul_text}" OUTPUT_FILE ${WORK}/nul.isp)
expect(nul 1 "^ADV_ISP[^\n]*\n$" "^${WORK}/nul.isp:2: the line holds a NUL byte at offset 13\n$" -f ${WORK}/nul.isp)
if(EXISTS /dev/zero)
  expect(endless 1 "^$" "/dev/zero:1: the line is longer than 4095 bytes; the rest of /dev/zero is not run"
         --keep-going -f /dev/zero)
endif()

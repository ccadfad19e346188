# isp-check on good and broken drivers: each case's exit status and the words
# of its finding (never its FILE(LINE)).
foreach(var CHECK MODULES TEMPLATE)
  if(NOT ${var})
    message(FATAL_ERROR "isp_check_cases: ${var} not set")
  endif()
endforeach()
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")

# run(NAME STATUS REGEX... [ABSENT REGEX...] ARGS args...)
function(run name status)
  cmake_parse_arguments(R "" "" "MATCH;ABSENT;ARGS" ${ARGN})
  execute_process(COMMAND ${EMULATOR} ${CHECK} ${R_ARGS} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(bad "")
  if(NOT rc EQUAL status)
    set(bad "status ${rc}, want ${status}")
  endif()
  foreach(re IN LISTS R_MATCH)
    if(NOT out MATCHES "${re}")
      set(bad "${bad} lacks /${re}/")
    endif()
  endforeach()
  foreach(re IN LISTS R_ABSENT)
    if(out MATCHES "${re}")
      set(bad "${bad} has /${re}/")
    endif()
  endforeach()
  if(bad)
    message(SEND_ERROR "${name}: isp-check ${R_ARGS}: ${bad}\n${out}${err}")
  else()
    message(STATUS "${name}: ok")
  endif()
endfunction()

set(fail_line "\n\t\tfail: [a-z_]+\\.cpp\\([0-9]+\\): ")
set(total_ok "Failed: 0, Warnings: 0\n$")

# Good drivers: the template, both forms of its symbol, and the simulator's.
run(template 0 MATCH "sensor sns_qz1234 in " "${total_ok}" ABSENT "warn:" "fail:"
    ARGS --driver ${TEMPLATE}:sns_qz1234 -W)
run(template_function 0 MATCH "${total_ok}" ARGS --driver ${TEMPLATE}:sns_qz1234_get --function -W)
run(sim_full 0 MATCH "sensor full \\(simulated\\)" "test QZAdv_Isp_SetMirrorAndflip: OK\n" "${total_ok}"
    ABSENT "Not Supported" ARGS --sim full -W)
run(sim_minimal 0 MATCH "test get_sns_ae_info: OK \\(Not Supported\\)" "test get_mirror_flip_table: OK \\(Not Supported\\)"
    "test GetUserSensorAwbGain: OK \\(Not Supported\\)" "test get_user_ltm_curve: OK \\(Not Supported\\)"
    "test QZAdv_Isp_SetAEMode: OK \\(Not Supported\\)" "${total_ok}" ARGS --sim minimal)
run(null_orientation 0 MATCH "test get_mirror_flip_table: OK \\(Not Supported\\)" "${total_ok}"
    ARGS --driver ${MODULES}/libsns_null_orientation.so:sns_test)

# Broken drivers: the finding's words, and a failing exit.
run(no_again 1 MATCH "${fail_line}it did not write again_max.*black picture\n\ttest get_sns_ae_default: FAIL"
    ARGS --driver ${MODULES}/libsns_no_again.so:sns_test)
run(again_32 1 MATCH "${fail_line}again_max is 32, below unity" "Failed: [1-9]"
    ARGS --driver ${MODULES}/libsns_again_32.so:sns_test)
run(units_0 1 MATCH "${fail_line}units_per_sec is 0: every exposure time in sensor units becomes 0\n\ttest get_sns_ae_info: FAIL"
    ARGS --driver ${MODULES}/libsns_units_0.so:sns_test)
run(gain_70000 1 MATCH "${fail_line}preset 1's gain 1 is 70000, more than 16 bits: the ISP is given its low 16 bits, 4464"
    "the ISP holds gain 1 as 4464, the driver gave 70000"
    ARGS --driver ${MODULES}/libsns_gain_70000.so:sns_test)
run(null_preset0 1 MATCH "${fail_line}preset 0 is null while preset 1 is not"
    ARGS --driver ${MODULES}/libsns_null_preset0.so:sns_test)
run(curve_changes 1 MATCH "${fail_line}level 0: a second call gave other bytes: the library asks twice and loads the second answer"
    ARGS --driver ${MODULES}/libsns_curve_changes.so:sns_test)
run(crash 1 MATCH "${fail_line}the check (died of signal|exited with status)[^\n]* while calling get_user_ltm_curve\\(2\\)\n\ttest get_user_ltm_curve: FAIL"
    "Library round trip" ARGS --driver ${MODULES}/libsns_crash.so:sns_test) # the next group runs on

# Options and loading.
run(stop_at_first 1 MATCH "AE defaults" ABSENT "AE info" ARGS --driver ${MODULES}/libsns_again_32.so:sns_test -E)
run(missing_library 2 ARGS --driver ${MODULES}/libsns_nowhere.so:sns_test)
run(missing_symbol 2 ARGS --driver ${TEMPLATE}:sns_nothing)

# SPDX-License-Identifier: MIT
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
  cmake_parse_arguments(R "" "" "MATCH;ABSENT;ERROR;ARGS" ${ARGN})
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
  foreach(re IN LISTS R_ERROR)
    if(NOT err MATCHES "${re}")
      set(bad "${bad} lacks /${re}/ on stderr")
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
set(warn_line "\n\t\twarn: [a-z_]+\\.cpp\\([0-9]+\\): ")
set(total_ok "Failed: 0, Warnings: 0\n$")
set(total_21 "Total for sensor [a-z_0-9]+: 21, ")
set(good ${MODULES}/libsns_good.so)

# Good drivers: the template, both forms of its symbol, the simulator's, and a
# legal driver that builds every preset into one buffer.
run(template 0 MATCH "^isp-check SDK [0-9.]+ \\(libqzadv_isp [0-9.]+, libqzadv_isp_ctl [0-9.]+\\) for sensor sns_qz1234\n"
    "\nDriver Info:\n\tSymbol        : sns_qz1234 \\(a SensorIf\\)\n" "\tagain_max     : 992 \\(15.50x\\)\n"
    "\tunits_per_sec : 33750\n" "\tpresets       : 0 1 2 3\n" "\tlevels        : 0 1 2 3\n" "\ttest load: OK\n"
    "${total_21}Succeeded: 21, ${total_ok}" ABSENT "warn:" "fail:" "note:"
    ARGS --driver ${TEMPLATE}:sns_qz1234 -W)
run(template_function 0 MATCH "${total_ok}" ARGS --driver ${TEMPLATE}:sns_qz1234_get --function -W)
run(good 0 MATCH "\nRequired entries:\n\ttest get_sns_ae_default: OK\n" "${total_21}Succeeded: 21, ${total_ok}"
    ABSENT "note:" ARGS --driver ${good}:sns_test -W)
# A gain of exactly a quarter of unity (256 of 1024) is plausible.
run(good_quarter_unity 0 MATCH "${total_ok}" ARGS --driver ${good}:sns_test --awb-unity 1024 -W)
run(sim_full 0 MATCH "for sensor full \\(simulated\\)" "test QZAdv_Isp_SetMirrorAndflip: OK\n" "${total_ok}"
    ABSENT "Not Supported" "note:" ARGS --sim full -W)
run(sim_minimal 0 MATCH "test get_sns_ae_info: OK \\(Not Supported\\)" "test get_mirror_flip_table: OK \\(Not Supported\\)"
    "test GetUserSensorAwbGain: OK \\(Not Supported\\)" "test get_user_ltm_curve: OK \\(Not Supported\\)"
    "test QZAdv_Isp_SetAEMode: OK \\(Not Supported\\)" "${total_ok}" ABSENT "note:" ARGS --sim minimal -W)
run(shared_buffer 0 MATCH "${total_ok}" ARGS --driver ${MODULES}/libsns_shared_buffer.so:sns_test -W)
run(null_orientation 0 MATCH "test get_mirror_flip_table: OK \\(Not Supported\\)" "${total_ok}"
    ARGS --driver ${MODULES}/libsns_null_orientation.so:sns_test)

# Broken drivers: the finding's words, and the exit status (1 for a FAIL, 0
# for a warning without -W).
run(no_again 1 MATCH "${fail_line}it did not write again_max.*black picture\n\ttest get_sns_ae_default: FAIL"
    ARGS --driver ${MODULES}/libsns_no_again.so:sns_test)
run(again_32 1 MATCH "${fail_line}again_max is 32, below unity" "Failed: [1-9]"
    ARGS --driver ${MODULES}/libsns_again_32.so:sns_test)
run(step_size 0 MATCH "${warn_line}again_max 16384 is 256.00x, above 128x: the library takes gains in 1/64 steps \\(64 is unity\\); in 1/1024 steps it would be 16.00x"
    "Warnings: 1\n" ARGS --driver ${MODULES}/libsns_again_1024.so:sns_test)
run(step_size_W 1 ARGS --driver ${MODULES}/libsns_again_1024.so:sns_test -W)
run(units_0 1 MATCH "${fail_line}units_per_sec is 0: every exposure time in sensor units becomes 0\n\ttest get_sns_ae_info: FAIL"
    ARGS --driver ${MODULES}/libsns_units_0.so:sns_test)
run(units 1 MATCH "${fail_line}units_per_sec 33: an exposure of 1 ms is 0 units; the library expects units per second \\(typically 10\\^4 to 10\\^6 lines per second\\)\n\ttest get_sns_ae_info: FAIL"
    "${fail_line}an exposure of 1000 us is 0 units at units_per_sec 33: a black picture"
    ARGS --driver ${MODULES}/libsns_units_ms.so:sns_test)
run(stale_answer 1 MATCH "${fail_line}3 calls disagree: again_max 992, then 0, then 0: the library reads it at every QZAdv_Isp_Init"
    "${fail_line}after a second QZAdv_Isp_Init, level 100 writes an analog gain of 0 where the first gave 992[^\n]*\n\ttest second QZAdv_Isp_Init: FAIL"
    ARGS --driver ${MODULES}/libsns_stale_again.so:sns_test)
run(record_overrun 1 MATCH "${fail_line}get_sns_ae_default wrote 16 bytes past the end of its 24-byte record"
    ARGS --driver ${MODULES}/libsns_record_overrun.so:sns_test)
run(gain_70000 1 MATCH "${fail_line}preset 1's gain 1 is 70000, more than 16 bits: the ISP is given its low 16 bits, 4464"
    "the ISP holds gain 1 as 4464, the driver gave 70000"
    ARGS --driver ${MODULES}/libsns_gain_70000.so:sns_test)
# 65535 is the largest the ISP's 16 bits hold: implausible, not cut.
run(gain_65535 0 MATCH "${warn_line}preset 1's gains 455 65535 489 lie outside a quarter of unity to 16x"
    ABSENT "more than 16 bits" ARGS --driver ${MODULES}/libsns_gain_65535.so:sns_test)
run(same_words 0 MATCH "${warn_line}all four words are 0x6: mirror and flip would change nothing at the sensor"
    ARGS --driver ${MODULES}/libsns_same_words.so:sns_test)
run(float_gains 0 MATCH "${warn_line}preset 0's gains 1 1 2 lie outside a quarter of unity to 16x, with unity 256 \\(--awb-unity\\): floats cast to integers"
    "Warnings: 4\n" ARGS --driver ${MODULES}/libsns_float_gains.so:sns_test)
run(float_gains_unity 0 MATCH "${total_ok}" ARGS --driver ${MODULES}/libsns_float_gains.so:sns_test --awb-unity 1 -W)
run(null_preset0 1 MATCH "${fail_line}preset 0 is null while preset 1 is not"
    ARGS --driver ${MODULES}/libsns_null_preset0.so:sns_test)
run(gaps 0 MATCH "${warn_line}preset 1 is null while preset 2 is not: a gap"
    "\n\t\tnote: level 1 has no curve while level 2 has one: the layer offers the levels with a curve\n"
    "\n\t\tnote: levels 3 to 4 have no curve while level 5 has one" "Warnings: 1\n"
    ARGS --driver ${MODULES}/libsns_gaps.so:sns_test)
run(shifted_init 1 MATCH "${warn_line}reserved slot 24 holds a pointer into the driver's code while get_mirror_flip_table \\(slot 27\\) beside it is null"
    ARGS --driver ${MODULES}/libsns_shifted_init.so:sns_test -W)
run(heap_shifted 1 MATCH "${warn_line}reserved slot 24 holds a pointer into the driver's code while get_mirror_flip_table \\(slot 27\\) beside it is null"
    ARGS --driver ${MODULES}/libsns_heap_shifted.so:sns_test_get --function -W)
run(curve_changes 1 MATCH "${fail_line}level 0: call 2 gave other bytes: the library asks twice and loads the second answer"
    ARGS --driver ${MODULES}/libsns_curve_changes.so:sns_test)
foreach(kind curve_short curve_short_static) # the same, exported and static
  run(${kind} 1 MATCH "${fail_line}level 0: the curve lies in short_curve, a 256-byte object, with 256 bytes from the pointer to its end: the library reads 512, 256 past it\n\ttest curve size: FAIL"
      ARGS --driver ${MODULES}/libsns_${kind}.so:sns_test)
endforeach()
run(curve_overrun 1 MATCH "${fail_line}get_user_ltm_curve\\(0\\) wrote 4 bytes past the end of overrun_curve, its 512-byte curve[^\n]*\n\ttest curve writes: FAIL"
    ARGS --driver ${MODULES}/libsns_curve_overrun.so:sns_test)
run(no_upper 1 MATCH "${fail_line}get_user_ltm_curve\\(1000000\\) answers a pointer whose 512 bytes [^\n]*: the driver has no bound on the level: the library passes the user's level through"
    ARGS --driver ${MODULES}/libsns_no_upper.so:sns_test)
run(no_lower 1 MATCH "${fail_line}get_user_ltm_curve\\(-1\\) answers a curve: the driver has no bound on the level"
    ARGS --driver ${MODULES}/libsns_no_lower.so:sns_test)
run(crash 1 MATCH "${fail_line}the check (died of signal|exited with status)[^\n]* while calling get_user_ltm_curve\\(2\\)\n\ttest get_user_ltm_curve: FAIL"
    "Library round trip" "${total_21}" ARGS --driver ${MODULES}/libsns_crash.so:sns_test) # the next group runs on

# A field half written, a slow entry, a preset entry answering nothing, a
# driver the loader refuses, an entry that hangs.
run(again_16 0 MATCH "\n\t\tnote: get_sns_ae_default wrote only part of again_max \\(the bytes of mask 0x0000FFFF\\): the library zero-fills the record, so it reads 992; write the whole 32-bit field\n"
    "\tagain_max     : 992 \\(15.50x\\)\n" "${total_ok}" ABSENT "warn:" "above 65535"
    ARGS --driver ${MODULES}/libsns_again_16.so:sns_test -W)
run(slow 0 MATCH "${warn_line}get_user_ltm_curve\\([0-3]\\) takes [0-9]+\\.[0-9] ms a call, more than a frame at 30 fps \\(33 ms\\): the library calls it under the control layer's lock"
    "Failed: 0, Warnings: [1-9]" ARGS --driver ${MODULES}/libsns_slow.so:sns_test)
run(preset_none 0 MATCH "${warn_line}no preset from 0 to 3 has gains: QZAdv_Isp_SetAwbGain refuses every preset; a driver without presets leaves GetUserSensorAwbGain null\n\ttest GetUserSensorAwbGain: OK\n"
    ARGS --driver ${MODULES}/libsns_preset_none.so:sns_test)
run(unresolved 2 ERROR "^isp-check: cannot load [^\n]*libsns_unresolved.so: [^\n]*undefined symbol: sns_vendor_i2c_read\n$"
    ABSENT "." ARGS --driver ${MODULES}/libsns_unresolved.so:sns_test)
run(entry_hang 1 MATCH "\t\\(the driver did not return within 1 s while answering get_user_ltm_curve\\(2\\)\\)\n"
    "${fail_line}the check did not return \\(it hung for 1 s before: not waited for again\\) while calling get_user_ltm_curve\\(2\\)\n\ttest get_user_ltm_curve: FAIL"
    ABSENT "did not return within 1 s while calling" ARGS --driver ${MODULES}/libsns_entry_hang.so:sns_test --timeout 1)

# The driver's own output: counted, its first lines shown apart with -v.
run(noisy 0 MATCH "\n\t\tnote: the driver printed 768 lines on stdout or stderr \\(-v shows the first\\)\n"
    "${total_21}Succeeded: 21, ${total_ok}" ABSENT "debug line" ARGS --driver ${MODULES}/libsns_noisy.so:sns_test)
run(noisy_v 0 MATCH "\n\t\tnote: the driver printed 1024 lines on stdout or stderr, the first:\n\t\t  driver\\| sns_test: debug line 0 of ae_info\n"
    "\n\t\t  library\\| ADV_ISP version:" ABSENT "debug line 5 of" ARGS --driver ${MODULES}/libsns_noisy.so:sns_test -v)

# Loading: in a child, under the limit; after a failed load every test counts as failed.
run(ctor_exit 1 MATCH "${fail_line}the check exited with status 3 while calling dlopen\\([^)]*\\), the driver's constructors\n\ttest load: FAIL"
    "${total_21}Succeeded: 0, Failed: 21" ARGS --driver ${MODULES}/libsns_ctor_exit.so:sns_test)
run(ctor_hang 1 MATCH "${fail_line}the check did not return within 1 s while calling dlopen" "${total_21}Succeeded: 0, Failed: 21"
    ARGS --driver ${MODULES}/libsns_ctor_hang.so:sns_test --timeout 1)
run(null_getter 1 MATCH "${fail_line}sns_test_get\\(\\) returned a null SensorIf" "\ttest load: FAIL\n"
    "${total_21}Succeeded: 0, Failed: 21" ARGS --driver ${MODULES}/libsns_null_getter.so:sns_test_get --function -W -E)

# The symbol, its kind and the file, before anything runs: exit 2, with the option to use.
run(function_as_object 2 ERROR "sns_test_get is a function: use --function" ARGS --driver ${good}:sns_test_get)
run(object_as_function 2 ERROR "sns_test is an object, a SensorIf: use --object" ARGS --driver ${good}:sns_test --function)
run(not_exported 2 ERROR "defines sns_test but does not export it" ARGS --driver ${MODULES}/libsns_hidden.so:sns_test)
if(ARMEL)
  run(armel 2 ERROR "it is a 32-bit ARM, soft-float \\(armel\\) object, and this isp-check is 32-bit ARM, hard-float \\(armhf\\)"
      ARGS --driver ${ARMEL}:sns_test)
endif()
if(ASAN_DRIVER) # the driver built with AddressSanitizer: its own report, in the driver's lines
  run(asan 1 MATCH "driver\\| [^\n]*ERROR: AddressSanitizer: global-buffer-overflow" ARGS --driver ${ASAN_DRIVER}:sns_test -v)
endif()

# Options.
run(stop_at_first 1 MATCH "AE defaults" ABSENT "AE info" ARGS --driver ${MODULES}/libsns_again_32.so:sns_test -E)
run(trace 0 MATCH "\n\t\ttrace: get_sns_ae_info\n\t\ttrace: get_sns_ae_info\n\t\ttrace: get_sns_ae_info\n\ttest get_sns_ae_info: OK"
    "\n\t\ttrace: get_user_ltm_curve\\(3\\)\n" ARGS --driver ${good}:sns_test -T)
run(long_options 0 MATCH "${total_ok}" ARGS --driver ${good}:sns_test --verbose --warnings-fail --ltm-levels 8 --trace)
run(old_T 2 ERROR "-T is --trace now; the time limit is --timeout 10" ARGS --driver ${good}:sns_test -T 10)
run(missing_library 2 ERROR "cannot load [^\n]*libsns_nowhere.so: No such file or directory"
    ARGS --driver ${MODULES}/libsns_nowhere.so:sns_test)
run(missing_symbol 2 ERROR "has no symbol sns_nothing" ARGS --driver ${TEMPLATE}:sns_nothing)

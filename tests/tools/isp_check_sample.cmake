# SPDX-License-Identifier: MIT
# docs/sensor.md's sample report is what isp-check prints today, the FILE(LINE) of
# each finding aside.
foreach(var CHECK MODULES PAGE)
  if(NOT ${var})
    message(FATAL_ERROR "isp_check_sample: ${var} not set")
  endif()
endforeach()
execute_process(COMMAND ${CHECK} --driver ./libsns_gain_70000.so:sns_test WORKING_DIRECTORY ${MODULES}
                OUTPUT_VARIABLE got RESULT_VARIABLE rc)
file(READ ${PAGE} page)
string(REGEX MATCH "<!-- isp-check sample: begin -->\n```\n(.*)```\n<!-- isp-check sample: end -->" found "${page}")
if(NOT found)
  message(FATAL_ERROR "${PAGE} has no isp-check sample between its markers")
endif()
set(want "${CMAKE_MATCH_1}")
foreach(text want got)
  string(REGEX REPLACE "[a-z_]+\\.cpp\\([0-9]+\\)" "FILE(LINE)" ${text} "${${text}}")
endforeach()
if(NOT rc EQUAL 1 OR NOT got STREQUAL want)
  file(WRITE ${MODULES}/sample.txt "${got}")
  message(FATAL_ERROR "isp-check's report (exit ${rc}) is not the sample of ${PAGE}: see ${MODULES}/sample.txt")
endif()

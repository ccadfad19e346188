# SPDX-License-Identifier: MIT
# The README's sample report is what isp-check prints today, the FILE(LINE) of
# each finding aside.
foreach(var CHECK MODULES README)
  if(NOT ${var})
    message(FATAL_ERROR "isp_check_sample: ${var} not set")
  endif()
endforeach()
execute_process(COMMAND ${CHECK} --driver ./libsns_gain_70000.so:sns_test WORKING_DIRECTORY ${MODULES}
                OUTPUT_VARIABLE got RESULT_VARIABLE rc)
file(READ ${README} readme)
string(REGEX MATCH "<!-- isp-check sample: begin -->\n```\n(.*)```\n<!-- isp-check sample: end -->" found "${readme}")
if(NOT found)
  message(FATAL_ERROR "the README has no isp-check sample between its markers")
endif()
set(want "${CMAKE_MATCH_1}")
foreach(text want got)
  string(REGEX REPLACE "[a-z_]+\\.cpp\\([0-9]+\\)" "FILE(LINE)" ${text} "${${text}}")
endforeach()
if(NOT rc EQUAL 1 OR NOT got STREQUAL want)
  file(WRITE ${MODULES}/readme_sample.txt "${got}")
  message(FATAL_ERROR "isp-check's report (exit ${rc}) is not the README's sample: see ${MODULES}/readme_sample.txt")
endif()

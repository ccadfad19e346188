# SPDX-License-Identifier: MIT
# scdoc < IN > OUT, with the footer's date fixed by SOURCE_DATE_EPOCH.
set(ENV{SOURCE_DATE_EPOCH} ${EPOCH})
execute_process(COMMAND ${SCDOC} INPUT_FILE ${IN} OUTPUT_FILE ${OUT} RESULT_VARIABLE rc)
if(rc)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "scdoc refused ${IN}")
endif()

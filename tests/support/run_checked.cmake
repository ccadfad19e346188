# SPDX-License-Identifier: MIT
# run(COMMAND...) for the test scripts: runs it, fails the test with its
# output when it fails, and leaves its stdout in last_output and its stderr
# in last_error.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
  set(last_error "${err}" PARENT_SCOPE)
endfunction()

# SPDX-License-Identifier: MIT
# What both shared-object checks read: a library's defined dynamic symbols and
# its NEEDED entries (with the whole dynamic section, for the SONAME).

# The names `lib` defines in its dynamic symbol table, sorted (version nodes left out).
function(exported_symbols lib out)
  execute_process(COMMAND ${NM} -D --defined-only ${lib} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "nm failed on ${lib}")
  endif()
  string(REGEX MATCHALL "[0-9a-f]+ [A-Za-z] [^\n]+" lines "${text}")
  set(defined)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[0-9a-f]+ ([A-Za-z]) (.*)$" "\\1;\\2" parts "${line}")
    list(GET parts 0 kind)
    list(GET parts 1 name)
    if(NOT kind STREQUAL "A")
      list(APPEND defined ${name})
    endif()
  endforeach()
  list(SORT defined)
  set(${out} "${defined}" PARENT_SCOPE)
endfunction()

# The NEEDED entries of `file` in `out`, its dynamic section in `out`_dyn.
function(needed_of file out)
  execute_process(COMMAND ${READELF} -d ${file} OUTPUT_VARIABLE dyn)
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[([^]]+)\\]" lines "${dyn}")
  set(needed)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ".*\\[([^]]+)\\]" "\\1" lib "${line}")
    list(APPEND needed ${lib})
  endforeach()
  set(${out} "${needed}" PARENT_SCOPE)
  set(${out}_dyn "${dyn}" PARENT_SCOPE)
endfunction()

# Helpers of the script tests that run `zodo` (included in script mode):
# zodo(expected_rc args...) runs the program in ${WORK} and sets out and
# err; expect(haystack text) fails unless text is in haystack.

function(zodo expected_rc)
  execute_process(COMMAND ${ZODO} ${ARGN} WORKING_DIRECTORY ${WORK}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL expected_rc)
    message(FATAL_ERROR "zodo ${ARGN}: exit ${rc}, expected ${expected_rc}\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

function(expect haystack text)
  string(FIND "${haystack}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "expected \"${text}\" in:\n${haystack}")
  endif()
endfunction()

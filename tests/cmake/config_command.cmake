# `zodo config list` and `zodo config check` on the documented example
# (docs/examples/configuration.json: nothing to report) and on a database
# with each problem once (tests/data/config/problems.json). Included by
# tests/CMakeLists.txt it registers the test; run with -P it is the test.
if(NOT CMAKE_SCRIPT_MODE_FILE)
  add_test(NAME config_command
    COMMAND ${CMAKE_COMMAND} -DZODO=$<TARGET_FILE:zodo_host> -DSOURCE=${PROJECT_SOURCE_DIR}
            -DWORK=${CMAKE_CURRENT_BINARY_DIR}/config_command
            -P ${CMAKE_CURRENT_LIST_FILE})
  set_tests_properties(config_command PROPERTIES LABELS config TIMEOUT 120)
  return()
endif()

function(zodo dir expected_rc)
  execute_process(COMMAND ${ZODO} --data ${WORK}/${dir} ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL expected_rc)
    message(FATAL_ERROR "zodo ${ARGN}: exit ${rc}, expected ${expected_rc}\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

function(expect text)
  string(FIND "${out}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing: ${text}\nin:\n${out}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
foreach(dir good bad)
  file(MAKE_DIRECTORY ${WORK}/${dir})
  zodo(${dir} 0 db import ${SOURCE}/examples/design/zodo.json)
  zodo(${dir} 0 db import ${SOURCE}/examples/names.json)
endforeach()

zodo(good 0 db import ${SOURCE}/docs/examples/configuration.json)
zodo(good 0 config check)
expect("nothing found")
zodo(good 0 config list)
expect("5        Rule     \"Invoices\"")
expect("100      Default  \"DEFAULT\"                (by name only), the fallback")
expect("\"Customer Facing\"        group \"Customer Facing\"        2            \"Support\"")
expect("0  \"Disclaimer\"  type 3")
expect("PARTNER.EXAMPLE @SUPPLIER.EXAMPLE")
expect("field \"Subject\"  /\\s*\\[EXTERNAL\\]\\s*/ -> \" \"")

zodo(bad 0 db import ${SOURCE}/tests/data/config/problems.json)
zodo(bad 1 config check)
expect("Configuration \"Lower case\"")
expect("SignatureType: \"group\" is not exactly Group, Rule or Default")
expect("GroupName: \"No Such Group\" is neither a group nor a user of the directory")
expect("UnsignFlag: holds \"Yes\": only \"Y\" turns it on")
expect("Response \"Nothing\"")
expect("SubSigLinkGroup: names no link group (\"No Links\")")
expect("Rule \"Broken\"")
expect("RuleDetails: formula does not compile")
expect("FilterFormula: formula does not compile")
expect("pattern 1 /(unclosed/ does not compile")
expect("8 findings")

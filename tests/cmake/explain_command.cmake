# `zodo explain --json` on a database where each route of the selection
# decides once (tests/data/explain): the processed marker, a rule, a nested group with its
# sub-signatures, a wildcard, an exclusion group and the DEFAULT fallback.
# Each mail's JSON is checked, and the data directory is left as it was.
# Included by tests/CMakeLists.txt it registers the test; run with -P it is
# the test.
if(NOT CMAKE_SCRIPT_MODE_FILE)
  add_test(NAME explain_command
    COMMAND ${CMAKE_COMMAND} -DZODO=$<TARGET_FILE:zodo_host> -DSOURCE=${PROJECT_SOURCE_DIR}
            -DWORK=${CMAKE_CURRENT_BINARY_DIR}/explain_command
            -P ${CMAKE_CURRENT_LIST_FILE})
  set_tests_properties(explain_command PROPERTIES LABELS config TIMEOUT 120)
  return()
endif()

set(DATA ${SOURCE}/tests/data/explain)

function(zodo expected_rc)
  execute_process(COMMAND ${ZODO} --data ${WORK} ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL expected_rc)
    message(FATAL_ERROR "zodo ${ARGN}: exit ${rc}, expected ${expected_rc}\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

function(check what actual expected)
  if(NOT "${actual}" STREQUAL "${expected}")
    message(FATAL_ERROR "${mail}: ${what} is '${actual}', expected '${expected}'\n${out}")
  endif()
endfunction()

function(expect_in text)
  string(FIND "${out}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${mail}: missing ${text}\nin:\n${out}")
  endif()
endfunction()

# The JSON of mail `mail`: outcome, applied (joined with ";"), and the steps
# as "kind" or "kind:name=matched" for the configurations tried.
function(explain mail)
  zodo(0 explain --json ${DATA}/${mail}.eml)
  string(JSON outcome GET "${out}" outcome)
  string(JSON sender GET "${out}" sender)
  string(JSON n LENGTH "${out}" applied)
  set(applied "")
  if(n GREATER 0)
    math(EXPR last "${n} - 1")
    foreach(i RANGE ${last})
      string(JSON a GET "${out}" applied ${i})
      list(APPEND applied "${a}")
    endforeach()
  endif()
  string(JSON n LENGTH "${out}" steps)
  math(EXPR last "${n} - 1")
  set(tried "")
  foreach(i RANGE ${last})
    string(JSON kind GET "${out}" steps ${i} step)
    if(kind STREQUAL "configuration")
      string(JSON name GET "${out}" steps ${i} name)
      string(JSON route GET "${out}" steps ${i} route)
      string(JSON matched GET "${out}" steps ${i} matched)
      list(APPEND tried "${name}/${route}=${matched}")
    elseif(kind STREQUAL "exclusion")
      string(JSON member GET "${out}" steps ${i} member)
      list(APPEND tried "exclusion=${member}")
    elseif(kind STREQUAL "default")
      list(APPEND tried "default")
    endif()
  endforeach()
  set(outcome "${outcome}" PARENT_SCOPE)
  set(sender "${sender}" PARENT_SCOPE)
  set(applied "${applied}" PARENT_SCOPE)
  set(tried "${tried}" PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
zodo(0 db import ${SOURCE}/examples/design/zodo.json)
zodo(0 db import ${SOURCE}/examples/names.json)
zodo(0 db import ${DATA}/names.json)
zodo(0 db import ${DATA}/routes.json)
file(GLOB before RELATIVE ${WORK} ${WORK}/*)
file(MD5 ${WORK}/zodo.nsf zodo_before)

set(mail invoice)
explain(${mail})
check(outcome "${outcome}" "Processed")
check(sender "${sender}" "CN=Chen Wei/OU=Finance/O=Acme")
check(applied "${applied}" "Invoices")
check(tried "${tried}" "Invoices/rule=ON")
string(JSON formula GET "${out}" steps 6 formula)
check(formula "${formula}" "\"Invoice\" = \"Invoice\"")

set(mail sales)
explain(${mail})
check(applied "${applied}" "Customer Facing;Sales line;Disclaimer")
check(tried "${tried}" "Invoices/rule=OFF;Customer Facing/membership=ON")
string(JSON path GET "${out}" steps 7 path)
check(path "${path}" "[ \"Customer Facing\", \"Sales\" ]")
expect_in("\"name\": \"Finance line\"")
expect_in("\"condition\": false")

set(mail staff)
explain(${mail})
check(applied "${applied}" "Acme")
check(tried "${tried}" "Invoices/rule=OFF;Customer Facing/membership=OFF;Acme/wildcard=ON;exclusion=OFF")

set(mail excluded)
explain(${mail})
check(outcome "${outcome}" "NoConfig")
check(applied "${applied}" "")
check(tried "${tried}" "Invoices/rule=OFF;Customer Facing/membership=OFF;Acme/wildcard=ON;exclusion=ON")

set(mail partner)
explain(${mail})
check(applied "${applied}" "DEFAULT")
check(tried "${tried}" "Invoices/rule=OFF;Customer Facing/membership=OFF;Acme/wildcard=OFF;DEFAULT/none=OFF;default")

# A mail signed before (its marker came through SMTP) stops at the first step.
set(mail marked)
explain(${mail})
check(outcome "${outcome}" "OtherServer")
string(JSON n LENGTH "${out}" steps)
check(steps "${n}" "1")
string(JSON item GET "${out}" steps 0 item)
check(item "${item}" "X_LKeSigProcessed")

# Text form: one line per step and the outcome last.
set(mail partner)
zodo(0 explain ${DATA}/partner.eml)
expect_in("nothing matched: the \"DEFAULT\" configuration is taken")
string(REGEX MATCH "outcome: Processed\n$" last "${out}")
check(text-outcome "${last}" "outcome: Processed\n")

# Nothing in the data directory changed.
file(GLOB after RELATIVE ${WORK} ${WORK}/*)
check(files "${after}" "${before}")
file(MD5 ${WORK}/zodo.nsf zodo_after)
check(zodo.nsf "${zodo_after}" "${zodo_before}")

zodo(2 explain ${DATA}/no-such.eml)

# `zodo explain --json` on a database where each route of the selection
# decides once (tests/data/explain): the processed marker, a rule, a nested group with its
# sub-signatures, a wildcard, an exclusion group and the DEFAULT fallback;
# then what the body step did (placements.json): a reply with its marker, a
# sub-signature for new mail only that the reply does not get, a modifier
# whose rules fire, and an HTML-only configuration on a plain-text mail.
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
zodo(0 db import ${DATA}/placements.json)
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
check(tried "${tried}" "Invoices/rule=OFF;Customer Facing/membership=OFF;Acme/wildcard=OFF;Replies/rule=OFF;Html only/rule=OFF;DEFAULT/none=OFF;default")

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

# Where each signature went, as "document/kind/where" (and why, when it
# was not placed), and the modifier rules that fired as "rule/field".
function(placements)
  set(placed "")
  string(JSON n LENGTH "${out}" placements)
  if(n GREATER 0)
    math(EXPR last "${n} - 1")
    foreach(i RANGE ${last})
      string(JSON doc GET "${out}" placements ${i} configuration)
      string(JSON kind GET "${out}" placements ${i} kind)
      string(JSON where GET "${out}" placements ${i} where)
      set(entry "${doc}/${kind}/${where}")
      if(where STREQUAL "none")
        string(JSON why GET "${out}" placements ${i} why)
        string(APPEND entry " (${why})")
      endif()
      list(APPEND placed "${entry}")
    endforeach()
  endif()
  set(fired "")
  string(JSON n LENGTH "${out}" rules)
  if(n GREATER 0)
    math(EXPR last "${n} - 1")
    foreach(i RANGE ${last})
      string(JSON rule GET "${out}" rules ${i} rule)
      string(JSON field GET "${out}" rules ${i} field)
      list(APPEND fired "${rule}/${field}")
    endforeach()
  endif()
  string(JSON mail_kind GET "${out}" mail)
  string(JSON warnings LENGTH "${out}" warnings)
  set(placed "${placed}" PARENT_SCOPE)
  set(fired "${fired}" PARENT_SCOPE)
  set(mail_kind "${mail_kind}" PARENT_SCOPE)
  set(warnings "${warnings}" PARENT_SCOPE)
endfunction()

# A reply: the configuration's plain-text signature goes above the reply
# marker, its sub-signature for new mail only stays out, and the
# configuration's modifier rewrites the subject and the old web address.
set(mail partner-reply)
explain(${mail})
placements()
check(outcome "${outcome}" "Processed")
check(applied "${applied}" "Replies;New mail line")
check(mail "${mail_kind}" "reply")
check(placed "${placed}"
  "Replies/html/none (the mail has no HTML part);Replies/plain/reply-marker;New mail line/html/none (the mail has no HTML part);New mail line/plain/none (new mail only, and this mail is a reply)")
check(rules "${fired}" "Tidy/subject tag/Subject;Tidy/old site/")
check(warnings "${warnings}" "0")
expect_in("\"marker\": \"----- Original Message -----\"")
# The modifier the configuration names is found in the cache.
string(JSON n LENGTH "${out}" steps)
math(EXPR last "${n} - 1")
set(modifiers_seen "")
foreach(i RANGE ${last})
  string(JSON kind GET "${out}" steps ${i} step)
  if(kind STREQUAL "modifier")
    string(JSON name GET "${out}" steps ${i} name)
    string(JSON found GET "${out}" steps ${i} found)
    list(APPEND modifiers_seen "${name}=${found}")
  endif()
endforeach()
check(modifiers "${modifiers_seen}" "Tidy=ON;=OFF")
zodo(0 explain ${DATA}/${mail}.eml)
expect_in("- plain-text signature of \"Replies\": above the reply marker \"----- Original Message -----\", in plain-text part 1 of 1\n")
expect_in("- modifier rule \"Tidy/subject tag\" rewrote the field Subject\n")
expect_in("- modifier rule \"Tidy/old site\" rewrote the body text\n")
expect_in("- plain-text signature of \"New mail line\": not placed: new mail only, and this mail is a reply\n")
expect_in("mail: a reply (reply marker \"----- Original Message -----\")\n")

# A configuration with an HTML signature only, on a plain-text mail: the
# hook counts it Processed, and explain warns that nothing was placed.
set(mail partner-question)
explain(${mail})
placements()
# Nothing changed the mail, so it is not Processed: Unknown, with a warning
# that says why.
check(outcome "${outcome}" "Unknown")
check(placed "${placed}"
  "Html only/html/none (the mail has no HTML part);Html only/plain/none (the configuration has no plain-text signature)")
check(warnings "${warnings}" "1")
zodo(0 explain ${DATA}/${mail}.eml)
expect_in("warning: the mail has no HTML part and \"Html only\" has no plain-text signature: it gets no signature from \"Html only\"")

# Nothing in the data directory changed.
file(GLOB after RELATIVE ${WORK} ${WORK}/*)
check(files "${after}" "${before}")
file(MD5 ${WORK}/zodo.nsf zodo_after)
check(zodo.nsf "${zodo_after}" "${zodo_before}")

zodo(2 explain ${DATA}/no-such.eml)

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
foreach(dir good bad tmpl)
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

# Template mistakes that go out to customers: every signature is expanded
# for a member of its configuration's group (Ann Lee of Sales), each failed
# tag named with its document and field.
zodo(tmpl 0 db import ${SOURCE}/tests/data/config/template_mistakes.json)
zodo(tmpl 1 config check)
expect("Configuration \"default\" (note")
expect("ConfigName: \"default\" is not exactly DEFAULT")
expect("ErizaVavHTMLFile: (!SenderTitel!): tag: not a built-in command")
expect("(for a mail from CN=Ann Lee/OU=Sales/O=Acme <ann.lee@acme.example>)")
expect("ErizaVavHTMLFile: (!field name=Subject!): name=: missing")
expect("ErizaVavPlainTextFile: a stray \"(! see below\"")
expect("Configuration \"Sales\" (note")
expect("(!dblookup db=lookup/nowhere.nsf view=ByDept key=Sales field=Phone !): db=: database lookup/nowhere.nsf")
expect("(!image db=zodo.nsf view=Pictures key=Logo file=logo.gif !): file=: no usable picture logo.gif")
# The pattern as compiled, and the backslashes the unescaping took away.
expect("pattern 1 is compiled as /s*[EXTERNAL]s*/")
expect("so \\s, \\[, \\] lost its backslash")
# The administrator's own mail instead of the sample senders.
zodo(tmpl 1 config check --mail ${SOURCE}/examples/mail/plain.eml)
expect("(with the given mail)")
zodo(tmpl 2 config check --mail ${WORK}/no-such.eml)
# What a rule does to a subject.
zodo(tmpl 0 config test-modifier Tidy --subject "RE: [EXTERNAL] Quote")
expect("Subject: \"RE: [EXTERNAL] Quote\"")
expect("-> \"  : [        ] Quote\"")
expect("changed by: \"Tidy/1\"")
zodo(tmpl 2 config test-modifier Nothing --subject "x")

# A configuration database whose views are gone fails loudly.
file(MAKE_DIRECTORY ${WORK}/noviews)
zodo(noviews 0 db import ${SOURCE}/examples/names.json)
zodo(noviews 0 db import ${SOURCE}/docs/examples/configuration.json)
zodo(noviews 1 config check)
expect("Database zodo.nsf: (views): has no view erizaVavLookup: the engine finds nothing through it")

# ... and so does every load of the signature cache, on the console.
execute_process(COMMAND ${ZODO} --data ${WORK}/noviews sign --out ${WORK}/noviews/out
                ${SOURCE}/examples/mail/plain.eml
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(out "${err}")
expect("has no view erizaVavLookup")

# `zodo names lookup` / `zodo names groups` against a small directory made
# with `zodo db import`. Included by tests/CMakeLists.txt it registers the
# test; run with -P it is the test.
if(NOT CMAKE_SCRIPT_MODE_FILE)
  add_test(NAME names_command
    COMMAND ${CMAKE_COMMAND} -DZODO=$<TARGET_FILE:zodo_host>
            -DWORK=${CMAKE_CURRENT_BINARY_DIR}/names_command
            -P ${CMAKE_CURRENT_LIST_FILE})
  set_tests_properties(names_command PROPERTIES LABELS notes_names TIMEOUT 120)
  return()
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/data)
file(WRITE ${WORK}/names.json [=[
{"database": "names.nsf",
 "documents": [
  {"items": [{"name": "Form", "type": "text", "value": "Person"},
             {"name": "FullName", "type": "textlist", "value": ["CN=Ann Lee/O=Acme", "Annie Lee"]},
             {"name": "ShortName", "type": "text", "value": "alee"},
             {"name": "InternetAddress", "type": "text", "value": "ann@acme.example"},
             {"name": "MailFile", "type": "text", "value": "mail/alee.nsf"}]},
  {"items": [{"name": "Form", "type": "text", "value": "Group"},
             {"name": "ListName", "type": "textlist", "value": ["Sales"]},
             {"name": "Members", "type": "textlist", "value": ["Ann Lee/Acme"]}]},
  {"items": [{"name": "Form", "type": "text", "value": "Group"},
             {"name": "ListName", "type": "textlist", "value": ["Everyone"]},
             {"name": "Members", "type": "textlist", "value": ["Sales", "Everyone"]}]}
 ]}
]=])

function(zodo expected_rc)
  execute_process(COMMAND ${ZODO} --data ${WORK}/data ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL expected_rc)
    message(FATAL_ERROR "zodo ${ARGN}: exit ${rc}, expected ${expected_rc}\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

function(expect text)
  string(FIND "${out}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "expected \"${text}\" in:\n${out}")
  endif()
endfunction()

zodo(0 db import ${WORK}/names.json)

zodo(0 names lookup "($Users)" "ann lee/acme" FullName MailFile)
expect("\"ann lee/acme\": 1 match")
expect("FullName[0] = \"CN=Ann Lee/O=Acme\"")
expect("FullName[1] = \"Annie Lee\"")
expect("MailFile[0] = \"mail/alee.nsf\"")

zodo(0 names lookup $VIMGroups sales Members)
expect("Members[0] = \"Ann Lee/Acme\"")

zodo(1 names lookup $Users nobody)
expect("\"nobody\": 0 matches")

# An empty name lists every entry (a list argument can't carry it: CMake
# drops empty list elements).
execute_process(COMMAND ${ZODO} --data ${WORK}/data names lookup "($VIMPeople)" "" FullName
  RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "zodo names lookup ($VIMPeople) \"\": exit ${rc}\n${out}")
endif()
expect("\"\": 1 match")

zodo(2 names lookup "($Nothing)" alee)

zodo(0 names groups ann@acme.example)
expect("CN=Ann Lee/O=Acme\nAnn Lee/Acme\n")
expect("\nSales\nEveryone\n")

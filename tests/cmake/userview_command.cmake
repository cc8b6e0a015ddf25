# `zodo userview build|show|clean` on the bundled sample: every sample mail
# is signed the same with the per-user view as without it, the user
# documents are what the tool shows, and names the directory does not know
# (or of the wrong kind) are refused. Included by tests/CMakeLists.txt it
# registers the test; run with -P it is the test.
if(NOT CMAKE_SCRIPT_MODE_FILE)
  add_test(NAME userview_command
    COMMAND ${CMAKE_COMMAND} -DZODO=$<TARGET_FILE:zodo_host>
            -DSOURCE=${PROJECT_SOURCE_DIR}
            -DWORK=${CMAKE_CURRENT_BINARY_DIR}/userview_command
            -P ${CMAKE_CURRENT_LIST_FILE})
  set_tests_properties(userview_command PROPERTIES LABELS userview TIMEOUT 300)
  return()
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(zodo expected_rc)
  execute_process(COMMAND ${ZODO} --data ${WORK}/data ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL expected_rc)
    message(FATAL_ERROR "zodo ${ARGN}: exit ${rc}, expected ${expected_rc}\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

function(expect_in text piece)
  string(FIND "${text}" "${piece}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "expected \"${piece}\" in:\n${text}")
  endif()
endfunction()

execute_process(COMMAND ${ZODO} init --sample ${WORK}/data RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "zodo init --sample: exit ${rc}")
endif()
file(GLOB mails ${SOURCE}/examples/mail/*.eml)

# Without the view, then with it: the same mail leaves the same way.
zodo(0 sign --out ${WORK}/without ${mails})
zodo(0 userview build --all)
expect_in("${out}" "3 people, 3 documents written")
expect_in("${err}" "Build User View: Completed Processing of 3")
zodo(0 userview show "CN=Ann Lee/OU=Sales/O=Acme")
expect_in("${out}" "current: the mail hook uses these values")
expect_in("${out}" "(!SenderName!) = \"Ann Lee\"")
expect_in("${out}" "(!SenderDept!) = \"Sales\"")
zodo(0 sign --out ${WORK}/with ${mails})
foreach(mail ${mails})
  get_filename_component(name ${mail} NAME)
  file(READ ${WORK}/without/${name} before)
  file(READ ${WORK}/with/${name} after)
  # Boundaries and picture ids are made new for every message, the
  # processed marker carries its time.
  foreach(var before after)
    string(REGEX REPLACE "=_zodo_[a-z]+_[0-9a-f]+" "=_zodo_B" ${var} "${${var}}")
    string(REGEX REPLACE "image([0-9]+)@[0-9a-f]+" "image\\1@ID" ${var} "${${var}}")
    string(REGEX REPLACE "X-LKeSigProcessed: [^\r\n]*" "X-LKeSigProcessed: M" ${var} "${${var}}")
  endforeach()
  if(NOT before STREQUAL after)
    message(FATAL_ERROR "${name} is signed otherwise with the per-user view")
  endif()
endforeach()

# A second full run writes nothing; one person, one group.
zodo(0 userview build)
expect_in("${out}" "3 people, 0 documents written")
zodo(0 userview build --user "Bob Ngata")
expect_in("${out}" "1 person, 1 document written")
zodo(0 userview build --group "Customer Facing")
expect_in("${out}" "2 people")

# Names the directory does not know, or of the other kind.
zodo(1 userview build --user "Nobody Here")
expect_in("${err}" "knows no person or group")
zodo(2 userview build --user "Sales")
expect_in("${err}" "not a person: use --group")
zodo(2 userview build --group "Ann Lee")
expect_in("${err}" "not a group: use --user")
zodo(1 userview show "CN=Nobody/O=Acme")

zodo(0 userview clean)
expect_in("${out}" "3 user documents deleted")

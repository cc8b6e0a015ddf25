# `zodo expand` on a new server: the text exactly as the engine makes it on
# standard output; each tag that failed or found nothing on standard error
# with its parameter and the reason, and exit 1; a clean template exit 0;
# --trace in the order of expansion; a directory look-up without names.nsf
# says so and how to make one; a look-up in a misspelt database makes
# nothing. Included by tests/CMakeLists.txt it
# registers the test; run with -P it is the test.
if(NOT CMAKE_SCRIPT_MODE_FILE)
  add_test(NAME expand_command
    COMMAND ${CMAKE_COMMAND} -DZODO=$<TARGET_FILE:zodo_host>
            -DWORK=${CMAKE_CURRENT_BINARY_DIR}/expand_command
            -P ${CMAKE_CURRENT_LIST_FILE})
  set_tests_properties(expand_command PROPERTIES LABELS template TIMEOUT 120)
  return()
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

include(${CMAKE_CURRENT_LIST_DIR}/support/zodo_script.cmake)

zodo(0 init srv)

# Failures: the engine's own texts stay on standard output.
zodo(1 --data srv expand --format plain "a(!field name=Nope !)b(!NoSuchCommand!)c(!dblookup db=x.nsf view=v field=f !)d")
if(NOT out STREQUAL "aname field not presentbcommand not presentcd\n")
  message(FATAL_ERROR "the expanded text changed:\n${out}")
endif()
expect("${err}" "zodo expand: (!field name=Nope !): name=: found nothing: the mail has no item Nope")
expect("${err}" "zodo expand: (!NoSuchCommand!): tag: not a built-in command, and no user-defined command has a document for it (view CommandLookup of zodo.nsf")
expect("${err}" "zodo expand: (!dblookup db=x.nsf view=v field=f !): key=: missing")

# Nothing failed: exit 0, nothing reported.
zodo(0 --data srv expand --format plain "a(!crlf!)b")
string(FIND "${err}" "zodo expand:" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "a clean template reported:\n${err}")
endif()

# --trace: inside-out, rightmost first.
zodo(0 --data srv expand --format value --trace "(!space!)(!crlf!)")
string(FIND "${err}" "trace: (!crlf!)" crlf_at)
string(FIND "${err}" "trace: (!space!)" space_at)
if(crlf_at EQUAL -1 OR space_at EQUAL -1 OR crlf_at GREATER space_at)
  message(FATAL_ERROR "--trace is not in the order of expansion:\n${err}")
endif()

# A look-up in a database whose name is misspelt fails and names it; it
# never makes a database (nor a folder) of that name.
zodo(1 --data srv expand --format html "(!dblookup db=lookp/ofices.nsf view=ByDept key=Sales field=Phone !)(!image db=lookp/pics.nsf view=Pictures key=logo file=logo.png !)")
expect("${err}" "database lookp/ofices.nsf cannot be opened")
expect("${err}" "database lookp/pics.nsf cannot be opened")
zodo(0 --data srv formula "@DbLookup(\"\":\"NoCache\"\; \"\":\"lookp/typo.nsf\"\; \"V\"\; \"k\"\; \"F\")")
expect("${out}${err}" "@DbLookup: File does not exist")
zodo(0 --data srv formula "@DbColumn(\"\":\"NoCache\"\; \"\":\"lookp/typo.nsf\"\; \"V\"\; 1)")
expect("${out}${err}" "@DbColumn: File does not exist")
if(EXISTS ${WORK}/srv/lookp)
  message(FATAL_ERROR "a look-up in a misspelt database made srv/lookp")
endif()

# A directory look-up without names.nsf.
file(GLOB names ${WORK}/srv/names.nsf*)
file(REMOVE ${names})
zodo(1 --data srv expand --format plain "(!namelookup view=$Users key=ann field=FullName !)")
expect("${err}" "view=: the data directory has no directory database names.nsf (make a data directory with zodo init")

file(REMOVE_RECURSE ${WORK})

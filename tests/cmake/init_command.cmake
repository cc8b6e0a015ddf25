# `zodo init`: an empty server (notes.ini, names.nsf and zodo.nsf with their
# views and no documents, mail.box), the same through --data and into an
# empty directory; `init --sample` with the sample's people, configurations
# and settings; a second init, or one into a directory that holds an
# administrator's database, refused with the database untouched; every
# other command refusing a directory that does not exist, saying how to
# make one, and making none; --data after the sub-command, help, --version. Included by tests/CMakeLists.txt it registers
# the test; run with -P it is the test.
if(NOT CMAKE_SCRIPT_MODE_FILE)
  add_test(NAME init_command
    COMMAND ${CMAKE_COMMAND} -DZODO=$<TARGET_FILE:zodo_host>
            -DWORK=${CMAKE_CURRENT_BINARY_DIR}/init_command
            -P ${CMAKE_CURRENT_LIST_FILE})
  set_tests_properties(init_command PROPERTIES LABELS host TIMEOUT 120)
  return()
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

include(${CMAKE_CURRENT_LIST_DIR}/support/zodo_script.cmake)

function(expect_not haystack text)
  string(FIND "${haystack}" "${text}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "did not expect \"${text}\" in:\n${haystack}")
  endif()
endfunction()

# An empty server: every file, the views of zodo.nsf, no documents but the
# design's own (the local signatures' agents and their installation mail's
# form, which carry no Form item).
function(expect_empty_server dir)
  foreach(file notes.ini names.nsf zodo.nsf mail.box)
    if(NOT EXISTS ${WORK}/${dir}/${file})
      message(FATAL_ERROR "init did not make ${dir}/${file}")
    endif()
  endforeach()
  file(READ ${WORK}/${dir}/notes.ini ini)
  expect("${ini}" "LKZodoDB=zodo.nsf")
  zodo(0 --data ${dir} db views zodo.nsf)
  expect("${out}" "\"name\": \"CommandLookup\"")
  expect("${out}" "\"name\": \"ServerConfig\"")
  expect_not("${out}" "\"entries\": 1")
  foreach(db names.nsf mail.box)
    zodo(0 --data ${dir} db export ${db})
    expect_not("${out}" "\"items\"")
  endforeach()
  zodo(0 --data ${dir} db export zodo.nsf)
  expect("${out}" "\"name\": \"$AgentFormula\"")
  expect_not("${out}" "\"name\": \"Form\"")
endfunction()

zodo(0 init empty)
expect("${err}" "zodo.nsf: 24 views, 4 documents")
expect_empty_server(empty)

zodo(0 --data via-option init)
expect_empty_server(via-option)

# The program's own options: --data after the sub-command too, help, version.
zodo(0 names groups "Nobody" --data via-option)
zodo(0 help)
expect("${out}" "Subcommands:")
expect("${out}" "--data")
zodo(0 --version)
expect("${out}" "zodo 4.020-FP7")

file(MAKE_DIRECTORY ${WORK}/made-by-admin)
zodo(0 init made-by-admin)
expect_empty_server(made-by-admin)

# The sample: documents on top of the same design, the sample's server name.
zodo(0 init --sample sample)
zodo(0 --data sample names lookup "($Users)" "Ann Lee" FullName)
expect("${out}" "1 match")
zodo(0 --data sample db views zodo.nsf)
expect("${out}" "\"name\": \"CommandLookup\"")
zodo(0 --data sample db export zodo.nsf)
expect("${out}" "\"CommandName\"")
# ... with a default configuration, a group signature bringing the
# disclaimer for external recipients, and a modifier, all as the engine
# reads them.
zodo(0 --data sample config list)
expect("${out}" "group \"Customer Facing\"")
expect("${out}" "\"DEFAULT\"")
expect("${out}" "\"External disclaimer\"  type 3")
expect("${out}" "\"Tidy mail\", 2 rules")
zodo(0 --data sample config check)
expect("${out}" "nothing found")
file(READ ${WORK}/sample/notes.ini ini)
expect("${ini}" "ServerName=CN=Mail1/O=Acme")
expect_not("${ini}" "O=Example")

# Never into an administrator's databases: a second init, with or without
# the sample, and an init into a directory that holds a database are
# refused and change nothing.
file(WRITE ${WORK}/names.json [=[
{"database": "names.nsf", "documents": [
  {"items": [{"name": "Form", "type": "text", "value": "Person"},
             {"name": "FullName", "type": "text", "value": "CN=Root Admin/O=Real"}]}]}
]=])
file(MAKE_DIRECTORY ${WORK}/real)
zodo(0 --data real db import names.json)
zodo(0 --data real db export names.nsf)
set(before "${out}")
file(GLOB files_before RELATIVE ${WORK}/real ${WORK}/real/*)
foreach(args "init real" "init --sample real" "--data real init --sample")
  separate_arguments(args)
  zodo(1 ${args})
  expect("${err}" "is not empty")
endforeach()
file(GLOB files_after RELATIVE ${WORK}/real ${WORK}/real/*)
if(NOT files_before STREQUAL files_after)
  message(FATAL_ERROR "a refused init changed the directory: ${files_before} -> ${files_after}")
endif()
zodo(0 --data real db export names.nsf)
if(NOT out STREQUAL before)
  message(FATAL_ERROR "a refused init changed names.nsf:\n${before}\n---\n${out}")
endif()
zodo(1 init --sample sample)
file(WRITE ${WORK}/a-file "")
zodo(1 init a-file)
expect("${err}" "not a directory")

# Any other command on a missing directory: refused, says how, makes nothing.
foreach(args "db export zodo.nsf" "names groups ann" "router" "expand --format value x")
  separate_arguments(args)
  zodo(2 --data missing ${args})
  expect("${err}" "zodo init missing")
  expect("${err}" "zodo init --sample missing")
  if(EXISTS ${WORK}/missing)
    message(FATAL_ERROR "zodo ${args} made the missing data directory")
  endif()
endforeach()
zodo(2 --data a-file router)
expect("${err}" "not a directory")

file(REMOVE_RECURSE ${WORK})

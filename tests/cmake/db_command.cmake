# `zodo db import / export / views` end to end: an import with an attachment
# file, export, re-import of the export into a second database and the same
# export back; a bad file refused with its place and nothing written; a
# second import replacing the documents of the same UNID or key and adding
# the others, and --replace leaving exactly the file's documents (and its
# views and profiles when the file has those sections).
# Included by tests/CMakeLists.txt it registers the test; run with -P it is
# the test.
if(NOT CMAKE_SCRIPT_MODE_FILE)
  add_test(NAME db_command
    COMMAND ${CMAKE_COMMAND} -DZODO=$<TARGET_FILE:zodo_host> -P ${CMAKE_CURRENT_LIST_FILE})
  set_tests_properties(db_command PROPERTIES LABELS notes_store TIMEOUT 120)
  return()
endif()

string(RANDOM LENGTH 8 suffix)
set(WORK /tmp/zodo-db-command-${suffix})
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/data)
file(WRITE ${WORK}/logo.txt "not really a logo\n")
file(WRITE ${WORK}/zodo.json [=[
{"database": "zodo.nsf", "title": "Signatures",
 "views": [{"name": "Metadata", "selection": {"forms": ["Metadata"]},
            "columns": [{"item": "Key", "sort": "ascending"}, {"item": "MetaList"}]}],
 "documents": [
  {"unid": "00000000000000000000000000000C01",
   "items": [{"name": "Form", "type": "text", "value": "Metadata"},
             {"name": "Key", "type": "text", "value": "TextOnly"},
             {"name": "MetaList", "type": "textlist", "value": ["@partner.example", "Grüße"]},
             {"name": "$FILE", "type": "attachment", "file": "logo.txt"}]},
  {"parent": "00000000000000000000000000000C01",
   "items": [{"name": "Form", "type": "text", "value": "SubSig"},
             {"name": "SortNumber", "type": "number", "value": 2}]}],
 "profiles": [{"name": "AdminProfile", "items": [{"name": "ErrorRecipients", "type": "text", "value": "admin@acme.example"}]}]}
]=])
file(WRITE ${WORK}/bad.json [=[
{"database": "bad.nsf", "documents": [{"items": [{"name": "A", "type": "colour", "value": 1}]}]}
]=])

function(zodo expected_rc)
  execute_process(COMMAND ${ZODO} --data ${WORK}/data ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL expected_rc)
    file(REMOVE_RECURSE ${WORK})
    message(FATAL_ERROR "zodo ${ARGN}: exit ${rc}, expected ${expected_rc}\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

function(expect haystack text)
  string(FIND "${haystack}" "${text}" at)
  if(at EQUAL -1)
    file(REMOVE_RECURSE ${WORK})
    message(FATAL_ERROR "expected \"${text}\" in:\n${haystack}")
  endif()
endfunction()

zodo(0 db import ${WORK}/zodo.json)
expect("${out}" "Imported into zodo.nsf (created): 2 documents (2 added, 0 replaced), 1 views, 1 profiles")

zodo(0 db export zodo.nsf)
set(first "${out}")
expect("${first}" "\"filename\": \"logo.txt\"")
expect("${first}" "\"parent\": \"00000000000000000000000000000C01\"")
expect("${first}" "Grüße")

# The export is itself an import file: into a second database and back.
string(REPLACE "\"database\": \"zodo.nsf\"" "\"database\": \"copy.nsf\"" copy "${first}")
file(WRITE ${WORK}/copy.json "${copy}")
zodo(0 db import ${WORK}/copy.json)
zodo(0 db export copy.nsf)
if(NOT out STREQUAL copy)
  file(REMOVE_RECURSE ${WORK})
  message(FATAL_ERROR "export of the re-imported export differs:\n${copy}\n---\n${out}")
endif()

zodo(0 db views zodo.nsf)
expect("${out}" "\"name\": \"Metadata\"")
expect("${out}" "\"entries\": 1")

zodo(1 db import ${WORK}/bad.json)
expect("${err}" "item \"A\".type: unknown item type \"colour\"")
expect("${err}" "nothing was written")
if(EXISTS ${WORK}/data/bad.nsf)
  file(REMOVE_RECURSE ${WORK})
  message(FATAL_ERROR "a refused import left bad.nsf behind")
endif()

# Again: the document of the same UNID is replaced, the one without is added.
zodo(0 db import ${WORK}/zodo.json)
expect("${out}" "2 documents (1 added, 1 replaced)")

# A stable key instead of a UNID: the same key finds the same document.
file(WRITE ${WORK}/people.json [=[
{"database": "people.nsf", "documents": [
  {"key": "people/ann", "items": [{"name": "Phone", "type": "text", "value": "1"}]},
  {"key": "people/bob", "items": [{"name": "Phone", "type": "text", "value": "2"}]}]}
]=])
zodo(0 db import ${WORK}/people.json)
expect("${out}" "2 documents (2 added, 0 replaced)")
zodo(0 db import ${WORK}/people.json)
expect("${out}" "2 documents (0 added, 2 replaced)")
# The key's UNID is fixed for good (FNV-1a 128 of the key): databases
# written by an earlier version must be found by the same file.
zodo(0 db export people.nsf)
expect("${out}" "\"unid\": \"668ABC62F608BBBE74DA2DC0D7FA4C82\"")
file(WRITE ${WORK}/both.json [=[
{"database": "people.nsf", "documents": [{"key": "k", "unid": "00000000000000000000000000000C01"}]}
]=])
zodo(1 db import ${WORK}/both.json)
expect("${err}" "document \"k\": give a \"unid\" or a \"key\", not both")

# --replace with a file of documents alone (written by hand): the database's
# documents become exactly the file's; its view and profile stay, since a
# database without its views would find nothing.
file(WRITE ${WORK}/only.json [=[
{"database": "zodo.nsf", "documents": [
  {"key": "only", "items": [{"name": "Form", "type": "text", "value": "Metadata"},
                            {"name": "Key", "type": "text", "value": "Only"}]}]}
]=])
zodo(0 db import --replace ${WORK}/only.json)
expect("${out}" "1 documents (1 added, 0 replaced), 0 views, 0 profiles; 3 not in the file removed")
zodo(0 db export zodo.nsf)
foreach(gone "TextOnly" "SubSig")
  string(FIND "${out}" "${gone}" at)
  if(NOT at EQUAL -1)
    file(REMOVE_RECURSE ${WORK})
    message(FATAL_ERROR "--replace left ${gone}:\n${out}")
  endif()
endforeach()
expect("${out}" "\"Only\"")
expect("${out}" "AdminProfile")
expect("${out}" "\"name\": \"Metadata\"")
zodo(0 db import --replace ${WORK}/only.json)
expect("${out}" "1 documents (0 added, 1 replaced), 0 views, 0 profiles; 0 not in the file removed")

# A file with a design section ("views", "profiles", even empty) makes them
# exactly the file's too.
file(WRITE ${WORK}/design.json [=[
{"database": "zodo.nsf", "views": [], "profiles": [], "documents": [
  {"key": "only", "items": [{"name": "Form", "type": "text", "value": "Metadata"},
                            {"name": "Key", "type": "text", "value": "Only"}]}]}
]=])
zodo(0 db import --replace ${WORK}/design.json)
expect("${out}" "1 documents (0 added, 1 replaced), 0 views, 0 profiles; 2 not in the file removed")
zodo(0 db export zodo.nsf)
foreach(gone "AdminProfile" "\"name\": \"Metadata\"")
  string(FIND "${out}" "${gone}" at)
  if(NOT at EQUAL -1)
    file(REMOVE_RECURSE ${WORK})
    message(FATAL_ERROR "--replace with a design section left ${gone}:\n${out}")
  endif()
endforeach()

zodo(1 db export missing.nsf)
expect("${err}" "File does not exist")
expect("${err}" "`zodo db import FILE.json` creates the database")

file(REMOVE_RECURSE ${WORK})

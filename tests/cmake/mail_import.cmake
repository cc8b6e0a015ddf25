# `zodo mail import` of several files at once: ids printed one per line in
# the order of the files, each message exported back byte for byte, a
# missing file reported (exit 2) while the others still go in, a new
# database created on first use, and mail.box as the default, emptied by a
# `zodo router` pass. Included by tests/CMakeLists.txt it registers the
# test; run with -P it is the test.
if(NOT CMAKE_SCRIPT_MODE_FILE)
  add_test(NAME mail_import
    COMMAND ${CMAKE_COMMAND} -DZODO=$<TARGET_FILE:zodo_host> -P ${CMAKE_CURRENT_LIST_FILE})
  set_tests_properties(mail_import PROPERTIES LABELS notes_server TIMEOUT 120)
  return()
endif()

string(RANDOM LENGTH 8 suffix)
set(WORK /tmp/zodo-mail-import-${suffix})
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/data)

function(fail text)
  file(REMOVE_RECURSE ${WORK})
  message(FATAL_ERROR "${text}")
endfunction()

function(zodo expected_rc)
  execute_process(COMMAND ${ZODO} --data ${WORK}/data ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL expected_rc)
    fail("zodo ${ARGN}: exit ${rc}, expected ${expected_rc}\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

# Messages with CR LF line ends, as they travel.
set(names a b c)
set(subjects "First" "Second: =?UTF-8?B?R3LDvMOfZQ==?=" "Third")
foreach(i RANGE 2)
  list(GET names ${i} name)
  list(GET subjects ${i} subject)
  string(CONCAT text
    "From: Ann Lee <ann@acme.example>\r\n"
    "To: bob@partner.example\r\n"
    "Subject: ${subject}\r\n"
    "Message-ID: <${name}@acme.example>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/alternative; boundary=\"b-${name}\"\r\n"
    "\r\n"
    "--b-${name}\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "Hello ${name}\r\n"
    "--b-${name}\r\n"
    "Content-Type: text/html\r\n"
    "\r\n"
    "<p>Hello ${name}</p>\r\n"
    "--b-${name}--\r\n")
  file(WRITE ${WORK}/${name}.eml "${text}")
endforeach()

zodo(0 mail import --db archive/mail.nsf ${WORK}/a.eml ${WORK}/b.eml ${WORK}/c.eml)
string(REGEX MATCHALL "[0-9]+" ids "${out}")
list(LENGTH ids count)
if(NOT count EQUAL 3 OR NOT out MATCHES "^[0-9]+\n[0-9]+\n[0-9]+\n$")
  fail("expected three note ids, one per line:\n${out}")
endif()
if(NOT EXISTS ${WORK}/data/archive/mail.nsf)
  fail("the database was not created")
endif()
foreach(i RANGE 2)
  list(GET ids ${i} id)
  list(GET names ${i} name)
  zodo(0 mail export ${id} --db archive/mail.nsf --out ${WORK}/${name}.out)
  file(READ ${WORK}/${name}.eml original HEX)
  file(READ ${WORK}/${name}.out exported HEX)
  if(NOT original STREQUAL exported)
    file(READ ${WORK}/${name}.out text)
    fail("${name}.eml did not come back byte for byte:\n${text}")
  endif()
endforeach()

# A missing file is reported; the files around it are imported.
zodo(2 mail import ${WORK}/a.eml ${WORK}/missing.eml ${WORK}/c.eml)
string(REGEX MATCHALL "[0-9]+" ids "${out}")
list(LENGTH ids count)
if(NOT count EQUAL 2)
  fail("expected two ids around the missing file:\n${out}")
endif()
string(FIND "${err}" "cannot read ${WORK}/missing.eml" at)
if(at EQUAL -1)
  fail("the missing file was not named:\n${err}")
endif()

# The default database is mail.box: the router takes both.
zodo(0 router)
string(FIND "${out}" "2 delivered, 0 kept" at)
if(at EQUAL -1)
  fail("router:\n${out}")
endif()
file(GLOB delivered ${WORK}/data/outbound/*.eml)
list(LENGTH delivered count)
if(NOT count EQUAL 2)
  fail("expected two files in outbound/: ${delivered}")
endif()

file(REMOVE_RECURSE ${WORK})

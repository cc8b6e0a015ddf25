# What a sender writes never runs, never passes as the company's, and never
# skips the disclaimer, end to end with `zodo`:
#   - the processed marker: servers A and B share a key, C has its own. A
#     message signed on A is left alone by B (OtherServer) and signed again
#     by C; a marker the sender wrote is removed and replaced by A's proof;
#     without a key any marker passes, and config check warns;
#   - the key: made by init with mode 600, added by init --marker-key to an
#     older data directory and never replaced; a key others may read is a
#     config check finding;
#   - a tag in an RFC 2047 encoded subject is shown, not run, and escaped in
#     an HTML signature (zodo expand against the mail).
# Included by tests/CMakeLists.txt it registers the test; run with -P it is
# the test.
if(NOT CMAKE_SCRIPT_MODE_FILE)
  add_test(NAME trust_boundaries
    COMMAND ${CMAKE_COMMAND} -DZODO=$<TARGET_FILE:zodo_host> -DSOURCE=${PROJECT_SOURCE_DIR}
            -DWORK=${CMAKE_CURRENT_BINARY_DIR}/trust_boundaries
            -P ${CMAKE_CURRENT_LIST_FILE})
  set_tests_properties(trust_boundaries PROPERTIES LABELS "host;template" TIMEOUT 120)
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

# The first header line of a delivered mail (the marker goes on top).
function(marker_of file)
  file(READ ${WORK}/${file} text LIMIT 200)
  string(REGEX MATCH "^[^\n]*" line "${text}")
  set(marker "${line}" PARENT_SCOPE)
endfunction()

foreach(server A B C)
  zodo(0 init --sample ${server})
endforeach()
file(COPY_FILE ${WORK}/A/marker.key ${WORK}/B/marker.key)

# The key: 64 hexadecimal digits, owner-only.
file(READ ${WORK}/A/marker.key key)
if(NOT key MATCHES "^[0-9a-f]+\n$")
  message(FATAL_ERROR "marker.key holds: ${key}")
endif()
execute_process(COMMAND stat -c %a ${WORK}/C/marker.key OUTPUT_VARIABLE mode
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT mode STREQUAL "600")
  message(FATAL_ERROR "marker.key has mode ${mode}")
endif()

# Signed on A; a second server with the same key leaves it alone, a server
# with another key signs it again.
zodo(0 --data A sign --out outA ${SOURCE}/examples/mail/plain.eml)
expect("${err}" "plain.eml: Processed")
marker_of(outA/plain.eml)
expect("${marker}" "X-LKeSigProcessed: Y; zodo=1; t=")
zodo(0 --data B sign --out outB outA/plain.eml)
expect("${err}" "plain.eml: OtherServer")
zodo(0 --data C sign --out outC outA/plain.eml)
expect("${err}" "plain.eml: Processed")
expect("${err}" "HasEmailBeenProcessed-marker X_LKeSigProcessed without a valid proof removed")
marker_of(outC/plain.eml)
expect("${marker}" "X-LKeSigProcessed: Y; zodo=1; t=")
zodo(0 --data B sign --out outBC outC/plain.eml)
expect("${err}" "plain.eml: Processed")

# A marker the sender wrote: signed anyway, the header replaced by A's.
file(READ ${SOURCE}/examples/mail/plain.eml plain)
file(WRITE ${WORK}/forged.eml "X-LKeSigProcessed: Y\nX_LkZodoProcessed: Y\n${plain}")
zodo(0 --data A sign --out outF forged.eml)
expect("${err}" "forged.eml: Processed")
file(READ ${WORK}/outF/forged.eml forged_out)
expect_not("${forged_out}" "X-LKeSigProcessed: Y\n")
expect_not("${forged_out}" "X_LkZodoProcessed")
zodo(0 --data B sign --out outFB outF/forged.eml)
expect("${err}" "forged.eml: OtherServer")

# A server without a key takes any marker, and config check says so.
file(REMOVE ${WORK}/C/marker.key)
zodo(0 --data C sign --out outN forged.eml)
expect("${err}" "forged.eml: OtherServer")
zodo(0 --data C config check)
expect("${out}" "marker.key: missing: the processed marker can be forged")
expect("${out}" "nothing found")

# init --marker-key: a key for an older data directory, never replaced.
zodo(0 init --marker-key C)
expect("${err}" "marker.key (the key of the processed marker: mode 600)")
file(READ ${WORK}/C/marker.key first)
zodo(0 init --marker-key C)
expect("${err}" "is there already and is left as it is")
file(READ ${WORK}/C/marker.key second)
if(NOT first STREQUAL second)
  message(FATAL_ERROR "init --marker-key replaced a key")
endif()
zodo(1 init --marker-key nowhere)
expect("${err}" "is not a data directory")
zodo(1 init C)
expect("${err}" "is not empty")
zodo(0 --data C config check)
expect_not("${out}" "warning")

# A key others may read is a finding; a key that is no key, too.
file(CHMOD ${WORK}/C/marker.key PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
zodo(1 --data C config check)
expect("${out}" "marker.key: readable by other users than its owner")
file(WRITE ${WORK}/C/marker.key "not a key\n")
zodo(1 --data C config check)
expect("${out}" "marker.key: does not hold one line of 64 hexadecimal digits")

# A tag in an encoded subject is text; in HTML it comes out escaped.
# The subject reads "(!field name=Secret !)<script>".
file(WRITE ${WORK}/hostile.eml
  "From: Ann Lee <ann.lee@acme.example>\n"
  "To: someone@example.org\n"
  "Subject: =?UTF-8?B?KCFmaWVsZCBuYW1lPVNlY3JldCAhKTxzY3JpcHQ+?=\n"
  "Secret: SECRET-VALUE\n\nHello.\n")
zodo(0 --data A expand --format html --mail hostile.eml "<p>(!field name=Subject !)</p>")
if(NOT out STREQUAL "<p>(!field name=Secret !)&lt;script&gt;</p>\n")
  message(FATAL_ERROR "the subject was not kept as text:\n${out}")
endif()
zodo(0 --data A expand --format plain --mail hostile.eml "(!field name=Subject !)")
if(NOT out STREQUAL "(!field name=Secret !)<script>\n")
  message(FATAL_ERROR "the subject was not kept as text:\n${out}")
endif()

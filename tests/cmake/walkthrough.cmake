# The README's "Getting started" as a newcomer follows it: every file it
# shows is written as shown, every command it shows is run as shown (with
# the data directory /srv/zodo moved below the build folder) and must
# succeed, the preview must print what the README says it prints, and the
# two replies it signs must carry the signature above their quoted history.
# A documented step that stops working fails this test. Included by
# tests/CMakeLists.txt it registers the test; run with -P it is the test.
if(NOT CMAKE_SCRIPT_MODE_FILE)
  add_test(NAME walkthrough
    COMMAND ${CMAKE_COMMAND} -DZODO=$<TARGET_FILE:zodo_host>
            -DREADME=${PROJECT_SOURCE_DIR}/README.md
            -DWORK=${CMAKE_CURRENT_BINARY_DIR}/walkthrough
            -P ${CMAKE_CURRENT_LIST_FILE})
  set_tests_properties(walkthrough PROPERTIES LABELS host TIMEOUT 120)
  return()
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

file(READ ${README} readme)
string(FIND "${readme}" "\n## Getting started" begin)
if(begin EQUAL -1)
  message(FATAL_ERROR "README.md has no \"Getting started\" section")
endif()
string(SUBSTRING "${readme}" ${begin} -1 section)
string(SUBSTRING "${section}" 1 -1 rest)
string(FIND "${rest}" "\n## " end)
string(SUBSTRING "${section}" 0 ${end} section)

# What the preview prints, as the README says.
string(REGEX MATCH "prints `([^`]*)`" printed "${section}")
set(expected_preview "${CMAKE_MATCH_1}")
if(expected_preview STREQUAL "")
  message(FATAL_ERROR "the Getting started section says nowhere what the preview prints")
endif()

# Walk the section's fenced blocks in order: ```LANG FILE writes FILE,
# ```sh runs each line. Blocks sit inside list items, indented.
# (Line by line with string(FIND): a CMake list would join lines at the
# JSON's unbalanced "[".)
set(block "")
set(in_block FALSE)
set(commands 0)
set(files 0)
string(APPEND section "\n")
while(NOT section STREQUAL "")
  string(FIND "${section}" "\n" eol)
  string(SUBSTRING "${section}" 0 ${eol} line)
  math(EXPR next "${eol} + 1")
  string(SUBSTRING "${section}" ${next} -1 section)
  string(STRIP "${line}" stripped)
  if(NOT in_block)
    if(stripped MATCHES "^```([a-z]+)( (.+))?$")
      set(in_block TRUE)
      set(lang "${CMAKE_MATCH_1}")
      set(target "${CMAKE_MATCH_3}")
      set(block "")
      string(FIND "${line}" "```" indent)
    endif()
    continue()
  endif()
  if(stripped STREQUAL "```")
    set(in_block FALSE)
    if(lang STREQUAL "sh")
      set(pending "${block}")
      while(NOT pending STREQUAL "")
        string(FIND "${pending}" "\n" eol)
        string(SUBSTRING "${pending}" 0 ${eol} command)
        math(EXPR next "${eol} + 1")
        string(SUBSTRING "${pending}" ${next} -1 pending)
        if(command STREQUAL "")
          continue()
        endif()
        string(REPLACE "/srv/zodo" "${WORK}/srv/zodo" command "${command}")
        separate_arguments(args UNIX_COMMAND "${command}")
        list(POP_FRONT args program)
        if(NOT program STREQUAL "zodo")
          message(FATAL_ERROR "a Getting started command that is not zodo: ${command}")
        endif()
        execute_process(COMMAND ${ZODO} ${args} WORKING_DIRECTORY ${WORK}
          RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
        if(NOT rc EQUAL 0)
          message(FATAL_ERROR "documented step failed (exit ${rc}): ${command}\n${out}${err}")
        endif()
        math(EXPR commands "${commands} + 1")
        if(command MATCHES " expand ")
          set(preview_out "${out}")
        endif()
      endwhile()
    elseif(NOT target STREQUAL "")
      file(WRITE ${WORK}/${target} "${block}")
      math(EXPR files "${files} + 1")
    endif()
    continue()
  endif()
  # Drop the block's indentation (that of its opening fence).
  string(LENGTH "${line}" length)
  if(length GREATER_EQUAL indent)
    string(SUBSTRING "${line}" ${indent} -1 line)
  endif()
  string(APPEND block "${line}\n")
endwhile()

if(commands LESS 5 OR files LESS 3)
  message(FATAL_ERROR "the Getting started section lost its steps (${commands} commands, ${files} files)")
endif()
if(NOT DEFINED preview_out)
  message(FATAL_ERROR "the Getting started section no longer shows the preview")
endif()
string(STRIP "${preview_out}" preview)
if(NOT preview STREQUAL expected_preview)
  message(FATAL_ERROR "the preview printed\n  ${preview}\nbut the README says\n  ${expected_preview}")
endif()

# The two replies: the signature stands between the reply and the quoted
# history, on lines of its own (the plain signature ends without a line
# break of its own), on a server made without the sample.
function(expect_before file first second)
  if(NOT EXISTS ${WORK}/signed/${file})
    message(FATAL_ERROR "the walkthrough delivered no signed/${file}")
  endif()
  file(READ ${WORK}/signed/${file} mail)
  string(REGEX MATCH "${first}" found "${mail}")
  if(found STREQUAL "")
    message(FATAL_ERROR "signed/${file}: no \"${first}\" in:\n${mail}")
  endif()
  string(FIND "${mail}" "${found}" at_first)
  string(FIND "${mail}" "${second}" at_second)
  if(at_second EQUAL -1 OR NOT at_first LESS at_second)
    message(FATAL_ERROR "signed/${file}: the signature is not above \"${second}\":\n${mail}")
  endif()
endfunction()
expect_before(outlook-reply.eml
  "Yes, Thursday works.\r?\n\r?\nKind regards,\r?\nJane Doe\r?\nHead of Sales, Globex\r?\n-----Original"
  "-----Original Message-----")
expect_before(gmail-reply.eml
  "Thursday works.\r?\n\r?\nKind regards,\r?\nJane Doe\r?\nHead of Sales, Globex\r?\nOn Mon"
  "> Can we meet")
expect_before(gmail-reply.eml
  "Thursday works.</div><br><p>Kind regards,<br>Jane Doe<br>Head of Sales, Globex</p><div class=\"gmail_quote\">"
  "Can we meet on Thursday?</blockquote>")

file(REMOVE_RECURSE ${WORK})

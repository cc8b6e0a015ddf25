# `zodo server` as a service: crash safety of the spool (killed at random
# points and restarted: nothing lost), two servers on one data directory,
# the console socket, and a second server skipping mail the first signed.
# tests/scripts/server_check.py runs the programs and checks.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  add_test(NAME server_check
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/server_check.py
            --zodo $<TARGET_FILE:zodo_host>)
  set_tests_properties(server_check PROPERTIES LABELS notes_server TIMEOUT 600)
endif()

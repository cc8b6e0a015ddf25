# The line per message of `zodo sign` and `zodo server` (two router
# threads, each message's own outcome): tests/scripts/message_log_check.py.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  add_test(NAME message_log_check
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/message_log_check.py
            --zodo $<TARGET_FILE:zodo_host>)
  set_tests_properties(message_log_check PROPERTIES LABELS notes_server TIMEOUT 300)
endif()

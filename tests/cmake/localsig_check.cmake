# Local signatures end to end on the bundled sample, as an administrator
# runs them: `zodo localsig` and `tell zodo localsig` through a running
# server, what `zodo db export` shows of a mail file, the report mail read by
# Python's email package (both its shapes: simple, and the report attached
# for a group of many users), and the signatures exported as files.
# tests/scripts/localsig_check.py runs the programs and checks.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  add_test(NAME localsig_check
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/localsig_check.py
            --zodo $<TARGET_FILE:zodo_host>)
  set_tests_properties(localsig_check PROPERTIES LABELS localsig TIMEOUT 300)
endif()

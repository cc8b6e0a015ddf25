# Rich-text mail signed end to end and checked with Python's email package:
# tests/scripts/richtext_signing_check.py.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  add_test(NAME richtext_signing_check
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/richtext_signing_check.py
            --zodo $<TARGET_FILE:zodo_host>)
  set_tests_properties(richtext_signing_check PROPERTIES LABELS richtext TIMEOUT 120)
endif()

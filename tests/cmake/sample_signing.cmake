# The bundled sample signed end to end and checked with Python's email
# package: tests/scripts/sample_signing_check.py.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  add_test(NAME sample_signing_check
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/sample_signing_check.py
            --zodo $<TARGET_FILE:zodo_host>)
  set_tests_properties(sample_signing_check PROPERTIES LABELS mime TIMEOUT 120)
endif()

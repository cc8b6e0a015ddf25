# Exported mail must parse in Python's `email` package without defects the
# original did not have: every corpus message serialized as it came and
# wrapped in a new top-level container. The test-only program
# mime_roundtrip produces the output; tests/scripts/mime_python_check.py
# compares.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  add_executable(mime_roundtrip_tool ${CMAKE_CURRENT_SOURCE_DIR}/notes/mime/tool/mime_roundtrip.cpp)
  set_target_properties(mime_roundtrip_tool PROPERTIES OUTPUT_NAME mime_roundtrip)
  target_link_libraries(mime_roundtrip_tool PRIVATE notes)
  add_test(NAME mime_python_email_check
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/mime_python_check.py
            --tool $<TARGET_FILE:mime_roundtrip_tool>
            --corpus ${CMAKE_CURRENT_SOURCE_DIR}/data/mail)
  set_tests_properties(mime_python_email_check PROPERTIES LABELS mime TIMEOUT 120)
endif()

# Real mail that this project did not write (tests/data/corpus, from Debian
# packages: MANIFEST.tsv), signed through `zodo sign` with a UTF-8 HTML and
# plain-text disclaimer and read back with Python's email package:
# tests/scripts/corpus_signing_check.py.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  add_test(NAME corpus_signing_check
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/corpus_signing_check.py
            --zodo $<TARGET_FILE:zodo_host>)
  set_tests_properties(corpus_signing_check PROPERTIES LABELS mime TIMEOUT 300)
endif()

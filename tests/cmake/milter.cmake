# The milter's edits and trust list are host code: test_host compiles those files.
if(TARGET test_host)
  target_sources(test_host PRIVATE ${PROJECT_SOURCE_DIR}/host/milter_edits.cpp
                 ${PROJECT_SOURCE_DIR}/host/milter_trust.cpp)
endif()

# A real Postfix on loopback ports with `zodo milter` beside it and an SMTP
# sink behind it (tests/scripts/milter_postfix_check.py). Skipped (exit 77)
# when Postfix or libmilter is not installed; scripts/install-deps.sh
# installs both.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  add_test(NAME milter_postfix_check
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/milter_postfix_check.py
            --zodo $<TARGET_FILE:zodo_host>
            --mail ${CMAKE_CURRENT_SOURCE_DIR}/data/mail)
  set_tests_properties(milter_postfix_check PROPERTIES
    LABELS "milter;postfix" TIMEOUT 300 SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)
endif()

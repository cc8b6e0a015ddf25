# `cmake --install` and the installed program run from another folder on a
# clean data directory: tests/scripts/install_check.py. (The Debian
# package is checked by the same script from scripts/package.sh.)
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  add_test(NAME install_check
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/install_check.py
            --build ${PROJECT_BINARY_DIR})
  set_tests_properties(install_check PROPERTIES LABELS host TIMEOUT 300)
endif()

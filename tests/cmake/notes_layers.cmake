# The folders of notes/ include each other only downwards: no cycle, and
# only the edges the layering table of notes/README.md allows.
# tests/scripts/notes_layers.py reads the sources and the table.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  add_test(NAME notes_layers
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/notes_layers.py
            ${PROJECT_SOURCE_DIR})
  set_tests_properties(notes_layers PROPERTIES LABELS foundation TIMEOUT 60)
endif()

# The folders of notes/ and the folders of the add-in include each other
# only downwards: no cycle, and only the edges that their layering tables
# allow (notes/README.md for the platform, README.md for the add-in).
# tests/scripts/layers.py reads the sources and the tables.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  foreach(house notes addin)
    add_test(NAME ${house}_layers
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/layers.py ${house}
              ${PROJECT_SOURCE_DIR})
    set_tests_properties(${house}_layers PROPERTIES LABELS foundation TIMEOUT 60)
  endforeach()
endif()

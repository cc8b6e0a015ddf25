# The mail services of the host (host/CMakeLists.txt, the server door) reach
# the add-in only through libzodo.so, which they load: none of their object
# files may call a function, or use a variable, that one of the add-in's
# static libraries defines, since in the program that is the second copy of
# the add-in the tools link (its own caches, statistics and state, never
# initialised). tests/scripts/server_door_check.py compares the symbols.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND AND TARGET zodo_server_door)
  set(libraries)
  foreach(folder ${ZODO_ADDIN_FOLDERS})
    if(TARGET zodo_${folder})
      list(APPEND libraries --library $<TARGET_FILE:zodo_${folder}>)
    endif()
  endforeach()
  add_test(NAME server_door
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/server_door_check.py
            --nm ${CMAKE_NM} ${libraries}
            "--objects=$<JOIN:$<TARGET_OBJECTS:zodo_server_door>,|>")
  set_tests_properties(server_door PROPERTIES LABELS foundation TIMEOUT 120)
endif()

# Faults of the store (busy, locked, I/O error, disk full, a full outbound/)
# injected while mail flows through `zodo server` and `zodo milter`:
# nothing lost or half-written, each fault said once with what to do, the
# service going on when it ends. tests/scripts/faults_check.py.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  add_test(NAME faults_check
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/faults_check.py
            --zodo $<TARGET_FILE:zodo_host>)
  set_tests_properties(faults_check PROPERTIES LABELS "notes_server;faults" TIMEOUT 300
                       RUN_SERIAL TRUE)
endif()

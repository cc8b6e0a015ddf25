# Mail that leaves through the router must be mail: a message built with the
# mail operations and one imported with `zodo mail import`, each delivered
# by a router pass into outbound/, parsed by Python's `email` package with
# the right From, To, Subject and body. tests/scripts/router_check.py runs
# the programs and checks.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  add_executable(send_mail_tool ${CMAKE_CURRENT_SOURCE_DIR}/notes/server/tool/send_mail.cpp)
  set_target_properties(send_mail_tool PROPERTIES OUTPUT_NAME send_mail)
  target_link_libraries(send_mail_tool PRIVATE notes)
  add_test(NAME router_check
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/router_check.py
            --send-mail $<TARGET_FILE:send_mail_tool> --zodo $<TARGET_FILE:zodo_host>)
  set_tests_properties(router_check PROPERTIES LABELS notes_server TIMEOUT 120)
endif()

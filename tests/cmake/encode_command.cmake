# `zodo encode` / `zodo decode`: round trips, unknown charsets, strict failures.
add_test(NAME encode_command
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/scripts/encode_command.sh $<TARGET_FILE:zodo_host>)
set_tests_properties(encode_command PROPERTIES LABELS codec TIMEOUT 60)

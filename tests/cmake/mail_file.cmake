# The host's reading of mail files (host/mail_file.h) is tested in
# tests/host with the rest of the host's pieces that need no server.
if(TARGET test_host)
  target_sources(test_host PRIVATE ${PROJECT_SOURCE_DIR}/host/mail_file.cpp)
endif()

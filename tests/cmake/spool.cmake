# The spool of `zodo server` (host/spool.h) with the deposit it calls
# (host/delivery.h): crash and restart at every step of a delivery, in
# tests/host.
if(TARGET test_host)
  target_sources(test_host PRIVATE ${PROJECT_SOURCE_DIR}/host/spool.cpp
                 ${PROJECT_SOURCE_DIR}/host/delivery.cpp)
endif()

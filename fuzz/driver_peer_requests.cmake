# The peers are the driver tests' stand-ins. One machine for the run; every input ends with a
# second of virtual time, so the replay keeps to few generated inputs.
orvix_fuzz(fuzz_driver_peer_requests
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/DriverPeerRequestsFuzz.cpp ${PROJECT_SOURCE_DIR}/driver/tests/PeerDrivers.cpp
           DEPS orvix_driver orvix_sim REPLAYS 60)

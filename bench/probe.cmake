# bench/probe: one probe of a real OpenSSH server, ours against the OpenSSH client;
# bench/fleet-real: a batch over 200 of them.
add_executable(tavrix_bench_probe_driver ${CMAKE_CURRENT_LIST_DIR}/probe_driver.cpp)
target_link_libraries(tavrix_bench_probe_driver PRIVATE tavrix_remote)

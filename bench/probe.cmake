# bench/probe: one probe of a stand-in server, ours against the OpenSSH client.
add_executable(tavrix_bench_probe_driver ${CMAKE_CURRENT_LIST_DIR}/probe_driver.cpp)
target_link_libraries(tavrix_bench_probe_driver PRIVATE tavrix_remote tavrix_test_support)

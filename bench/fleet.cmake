# bench/fleet: probes of 50 stand-in servers, one after another and eight at once.
add_executable(tavrix_bench_fleet_driver ${CMAKE_CURRENT_LIST_DIR}/fleet_driver.cpp)
target_link_libraries(tavrix_bench_fleet_driver PRIVATE tavrix_remote tavrix_test_support)

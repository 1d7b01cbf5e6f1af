# bench/scale: the main window over 1,000 and 5,000 servers, with and
# without their secrets in the credential store.
add_executable(tavrix_bench_scale_driver ${CMAKE_CURRENT_LIST_DIR}/scale_driver.cpp)
target_link_libraries(tavrix_bench_scale_driver PRIVATE tavrix_gui)

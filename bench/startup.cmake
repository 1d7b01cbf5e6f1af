# bench/startup: first paint and idle memory of the program's main window,
# against a bare Qt Widgets window.
add_executable(tavrix_bench_startup_driver ${CMAKE_CURRENT_LIST_DIR}/startup_driver.cpp)
target_link_libraries(tavrix_bench_startup_driver PRIVATE tavrix_gui)

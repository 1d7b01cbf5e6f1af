# bench/registry-save: loading and saving a large server list.
add_executable(tavrix_bench_registry_save ${CMAKE_CURRENT_LIST_DIR}/registry_save_driver.cpp)
target_link_libraries(tavrix_bench_registry_save PRIVATE tavrix_core)

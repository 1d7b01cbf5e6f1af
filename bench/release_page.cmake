# bench/release-page: the release page reader over a large generated page,
# against pcre2grep running the same link patterns.
add_executable(tavrix_bench_release_page ${CMAKE_CURRENT_LIST_DIR}/release_page_driver.cpp)
target_link_libraries(tavrix_bench_release_page PRIVATE tavrix_pkg)

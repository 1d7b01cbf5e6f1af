# bench/release-page: the release page reader over a large generated page,
# against pcre2grep running the same link patterns.
add_executable(tavrix_bench_release_page ${CMAKE_CURRENT_LIST_DIR}/release_page_driver.cpp)
target_link_libraries(tavrix_bench_release_page PRIVATE tavrix_pkg)
# Its reference: the plain use of PCRE2 with the JIT for the same job.
add_executable(tavrix_bench_release_page_plain ${CMAKE_CURRENT_LIST_DIR}/release_page_plain.cpp)
target_link_libraries(tavrix_bench_release_page_plain PRIVATE PkgConfig::PCRE2)

# bench/probe, bench/fleet-real: the delaying TCP proxy and the memory sampler.
add_executable(tavrix_bench_net_tool ${CMAKE_CURRENT_LIST_DIR}/net_tool.cpp)

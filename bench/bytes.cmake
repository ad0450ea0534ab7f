# What counting bytes per process costs at 1 Gbit/s on a veth pair (root).
purlow_bench(bytes_bench SOURCES bytes_bench.cpp LIBS purlow_filter_core)
target_include_directories(bytes_bench PRIVATE ${PROJECT_SOURCE_DIR})

purlow_bench(filter_bench SOURCES filter_bench.cpp LIBS purlow_filter_core)

purlow_bench(live_bench SOURCES live_bench.cpp LIBS purlow_core)

purlow_bench(live_bench SOURCES live_bench.cpp LIBS purlow_live)
purlow_bench(tick_bench SOURCES tick_bench.cpp LIBS purlow_live)

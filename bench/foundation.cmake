purlow_bench(json_bench SOURCES json_bench.cpp LIBS purlow_framework)

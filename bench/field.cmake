purlow_bench(field_bench SOURCES field_bench.cpp LIBS purlow_kit)

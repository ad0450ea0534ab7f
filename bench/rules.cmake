purlow_bench(rules_bench SOURCES rules_bench.cpp LIBS purlow_live)

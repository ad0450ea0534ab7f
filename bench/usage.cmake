# The usage log: loading and saving a year of month files, and the queries.
purlow_bench(usage_bench SOURCES usage_bench.cpp LIBS purlow_live)

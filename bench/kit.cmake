purlow_bench(kit_bench SOURCES kit_bench.cpp LIBS purlow_kit purlow_ui_harness)

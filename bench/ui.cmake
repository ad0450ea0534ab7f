purlow_bench(ui_bench SOURCES ui_bench.cpp LIBS purlow_kit purlow_ui_harness)

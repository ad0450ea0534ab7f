purlow_bench(ui_bench SOURCES ui_bench.cpp LIBS purlow_views purlow_ui_harness)

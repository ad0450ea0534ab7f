# The Apps room's app page and the activity calendar's hover over a busy year.
purlow_bench(rooms_bench SOURCES rooms_bench.cpp LIBS purlow_pages purlow_ui_harness)

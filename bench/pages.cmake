# The main window on a busy year: a whole frame of each usage room, and the
# rebuild of the filtered log after a change of the log.
purlow_bench(pages_bench SOURCES pages_bench.cpp LIBS purlow_pages purlow_ui_harness)

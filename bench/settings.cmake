# The Connection page on a year of pings and each Settings pane: a whole frame
# at 1000 × 680.
purlow_bench(connection_settings_bench SOURCES connection_settings_bench.cpp LIBS purlow_pages purlow_ui_harness)

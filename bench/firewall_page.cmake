# The Firewall page on a busy firewall: a whole frame of each tab, and one
# click on a host's switch with its rule edit, push and redraw.
purlow_bench(firewall_page_bench SOURCES firewall_page_bench.cpp LIBS purlow_pages purlow_ui_harness)

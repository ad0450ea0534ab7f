# The usage rooms over a busy year: whole frames and calendar hover frames.
purlow_bench(rooms_bench SOURCES rooms_bench.cpp LIBS purlow_pages purlow_ui_harness purlow_testkit)
target_include_directories(rooms_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)

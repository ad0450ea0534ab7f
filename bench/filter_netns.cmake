# New connections through the filter's netfilter provider, in test namespaces (root).
purlow_bench(filter_netns_bench SOURCES filter_netns_bench.cpp LIBS purlow_platform_core purlow_link_client)
target_include_directories(filter_netns_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(filter_netns_bench PRIVATE PURLOW_BIN_DIR="${PROJECT_BINARY_DIR}")
add_dependencies(filter_netns_bench PurlowFilter filter_app_relay)
add_executable(filter_connect_once filter_connect_once.cpp)
# The same, linked statically: a new process of it maps no library and starts
# sooner.
add_executable(filter_connect_once_static filter_connect_once.cpp)
# (No sanitizer runtime links statically.)
target_compile_options(filter_connect_once_static PRIVATE -fno-sanitize=all)
target_link_options(filter_connect_once_static PRIVATE -fno-sanitize=all -static)
add_dependencies(filter_netns_bench filter_connect_once filter_connect_once_static)
# Its one pass still measures the idle filter for a minute in each mode and
# starts the filter over a million names: on a busy machine it runs long.
set_tests_properties(filter_netns_bench PROPERTIES TIMEOUT 1500)

# The filter's Linux provider: packets, rules and the code-identity policy;
# the daemon with it in network namespaces (root).
purlow_test(filter_linux_test LABEL unit SOURCES filter_linux_test.cpp LIBS purlow_filter_core)
purlow_test(filter_policy_test LABEL system SOURCES filter_policy_test.cpp LIBS purlow_filter_core)
add_executable(filter_probe filter_probe.cpp)
purlow_test(filter_netns_test LABEL system SOURCES filter_netns_test.cpp LIBS purlow_filter_core purlow_link_client)
add_dependencies(filter_netns_test PurlowFilter filter_probe)

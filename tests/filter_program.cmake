# The filter daemon: decision, identity, DNS names, flows, stored state, the link.
set(_filter_libs purlow_filter_core)
purlow_test(filter_decision_test LABEL unit SOURCES filter_decision_test.cpp LIBS ${_filter_libs})
purlow_test(filter_identity_test LABEL unit SOURCES filter_identity_test.cpp LIBS ${_filter_libs})
purlow_test(filter_dns_test LABEL unit SOURCES filter_dns_test.cpp LIBS ${_filter_libs})
purlow_test(filter_flows_test LABEL unit SOURCES filter_flows_test.cpp LIBS ${_filter_libs})
purlow_test(filter_state_test LABEL unit SOURCES filter_state_test.cpp LIBS ${_filter_libs})
purlow_test(filter_link_test LABEL unit SOURCES filter_link_test.cpp LIBS ${_filter_libs} purlow_link_client)

# The whole program in a network namespace: needs root.
purlow_test(filter_daemon_test LABEL system SOURCES filter_daemon_test.cpp LIBS ${_filter_libs} purlow_link_client)
add_executable(filter_impostor filter_impostor.cpp)
target_link_libraries(filter_impostor PRIVATE purlow_link_client)
add_dependencies(filter_daemon_test PurlowFilter filter_impostor)

# Networks: identity and details, named networks, the network loop and public IP.
purlow_test(networks_test LABEL unit SOURCES networks_test.cpp LIBS purlow_testkit)
purlow_test(networks_store_test LABEL unit SOURCES networks_store_test.cpp LIBS purlow_testkit)
purlow_test(networks_watch_test LABEL unit SOURCES networks_watch_test.cpp LIBS purlow_testkit)

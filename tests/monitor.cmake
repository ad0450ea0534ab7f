# Connection monitoring: the monitor record, pings and outages, speed tests, the router's counters.
purlow_test(monitor_test LABEL unit SOURCES monitor_test.cpp LIBS purlow_testkit)
purlow_test(monitor_speed_test LABEL unit SOURCES monitor_speed_test.cpp LIBS purlow_testkit)
purlow_test(router_test LABEL unit SOURCES router_test.cpp LIBS purlow_testkit)

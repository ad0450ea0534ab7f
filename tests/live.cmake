# Live counters: interface counters, the per-process sampler, host naming and reverse lookups.
purlow_test(net_test LABEL unit SOURCES net_test.cpp LIBS purlow_core)
purlow_test(hosts_test LABEL unit SOURCES hosts_test.cpp LIBS purlow_testkit)
purlow_test(reverse_test LABEL unit SOURCES reverse_test.cpp LIBS purlow_core)
purlow_test(apps_test LABEL unit SOURCES apps_test.cpp LIBS purlow_core)
purlow_test(sockets_test LABEL unit SOURCES sockets_test.cpp LIBS purlow_core)

# The app's bridge to the filter daemon, against a stand-in daemon.
purlow_test(bridge_test LABEL unit SOURCES bridge_test.cpp LIBS purlow_bridge)

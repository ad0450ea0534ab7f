# The counter tick, the start-up credit and the save.
purlow_test(tick_test LABEL unit SOURCES tick_test.cpp LIBS purlow_testkit)

# The usage log, its queries and CSV export, the traffic alerts and the data plan.
purlow_test(usage_log_test LABEL unit SOURCES usage_log_test.cpp LIBS purlow_testkit)

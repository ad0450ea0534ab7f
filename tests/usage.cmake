# The usage log, its queries and CSV export, the traffic alerts and the data plan.
purlow_test(usage_log_test LABEL unit SOURCES usage_log_test.cpp LIBS purlow_testkit)
purlow_test(usage_query_test LABEL unit SOURCES usage_query_test.cpp LIBS purlow_testkit)
purlow_test(usage_csv_test LABEL unit SOURCES usage_csv_test.cpp LIBS purlow_testkit)
purlow_test(watch_test LABEL unit SOURCES watch_test.cpp LIBS purlow_testkit)
purlow_test(plan_test LABEL unit SOURCES plan_test.cpp LIBS purlow_testkit)

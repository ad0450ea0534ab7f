# The firewall rules: the record, the rules table, block lists and the catalog mirror.
purlow_test(rules_record_test LABEL unit SOURCES rules_record_test.cpp LIBS purlow_testkit)

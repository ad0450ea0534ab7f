# The firewall rules: the record, the rules table, block lists and the catalog mirror.
purlow_test(rules_record_test LABEL unit SOURCES rules_record_test.cpp LIBS purlow_testkit)
purlow_test(rules_lists_test LABEL unit SOURCES rules_lists_test.cpp LIBS purlow_testkit)
purlow_test(rules_catalog_test LABEL unit SOURCES rules_catalog_test.cpp LIBS purlow_testkit)
purlow_test(rules_now_test LABEL unit SOURCES rules_now_test.cpp LIBS purlow_testkit)
purlow_test(rules_edits_test LABEL unit SOURCES rules_edits_test.cpp LIBS purlow_testkit)
add_test(NAME rules_start COMMAND ${CMAKE_CURRENT_LIST_DIR}/rules_start_test.sh $<TARGET_FILE:purlow>)
set_tests_properties(rules_start PROPERTIES LABELS system)

# The counter tick, the start-up credit and the save.
purlow_test(tick_test LABEL unit SOURCES tick_test.cpp LIBS purlow_testkit)

# The whole app counting a real transfer to a test host in a second namespace.
add_test(NAME app_traffic COMMAND ${CMAKE_CURRENT_LIST_DIR}/app_traffic_test.sh $<TARGET_FILE:purlow>)
set_tests_properties(app_traffic PROPERTIES LABELS system TIMEOUT 180)

# The app's side of the filter link.
purlow_test(filter_test LABEL unit SOURCES filter_test.cpp LIBS purlow_testkit)

# The foundation: JSON, the runtime, processes, the file store, the calendar, preferences.
purlow_test(json_test LABEL unit SOURCES json_test.cpp LIBS purlow_framework)
purlow_test(utf8_test LABEL unit SOURCES utf8_test.cpp LIBS purlow_framework)
purlow_test(runtime_test LABEL unit SOURCES runtime_test.cpp LIBS purlow_framework)
purlow_test(process_test LABEL unit SOURCES process_test.cpp LIBS purlow_framework)
purlow_test(store_test LABEL unit SOURCES store_test.cpp LIBS purlow_testkit)
purlow_test(calendar_test LABEL unit SOURCES calendar_test.cpp LIBS purlow_testkit)
purlow_test(prefs_test LABEL unit SOURCES prefs_test.cpp LIBS purlow_testkit)
purlow_test(qt_loop_test LABEL unit SOURCES qt_loop_test.cpp LIBS purlow_framework_qt)

# The whole program, in a network namespace of its own.
add_test(NAME app_start COMMAND ${CMAKE_CURRENT_LIST_DIR}/app_start_test.sh $<TARGET_FILE:purlow>)
set_tests_properties(app_start PROPERTIES LABELS system)

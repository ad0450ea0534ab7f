# The text field model.
purlow_test(field_test LABEL unit SOURCES field_test.cpp LIBS purlow_core)

# The framework layer on Qt (offscreen) and the UI kit's palette, assets and drawing helpers.
purlow_test(layout_test LABEL ui SOURCES layout_test.cpp LIBS purlow_ui_harness)
purlow_test(input_test LABEL ui SOURCES input_test.cpp LIBS purlow_ui_harness)
purlow_test(theme_test LABEL ui SOURCES theme_test.cpp LIBS purlow_views purlow_ui_harness)
purlow_test(kit_sheet_test LABEL ui SOURCES kit_sheet_test.cpp LIBS purlow_views purlow_ui_harness)

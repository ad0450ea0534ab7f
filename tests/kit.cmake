# The UI kit: the text field's drawing, controls, rows and figures, charts,
# the connection details; PNGs of each in both palettes.
purlow_test(field_view_test LABEL ui SOURCES field_view_test.cpp LIBS purlow_views purlow_ui_harness)
purlow_test(charts_test LABEL ui SOURCES charts_test.cpp LIBS purlow_views purlow_ui_harness)
purlow_test(charts_canvas_test LABEL ui SOURCES charts_canvas_test.cpp LIBS purlow_views purlow_ui_harness)
purlow_test(controls_test LABEL ui SOURCES controls_test.cpp LIBS purlow_views purlow_ui_harness)

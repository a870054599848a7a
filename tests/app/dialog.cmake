korvane_add_test(korvane_dlg_test SOURCES korvane_dlg_test.cpp
                 LIBS korvane_app_core korvane_test_support)

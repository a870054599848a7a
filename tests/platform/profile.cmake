# SPDX-License-Identifier: MIT
korvane_add_test(profile_files_test SOURCES profile_files_test.cpp windows_path_test.cpp
                 LIBS korvane_platform korvane_utf)

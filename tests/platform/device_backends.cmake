# SPDX-License-Identifier: MIT
# The device side's POSIX backends against the real system: every process in a network
# namespace of its own, where the tests create and change the interfaces they need.
add_library(korvane_host_tools STATIC host_tools.cpp)
target_include_directories(korvane_host_tools PUBLIC ${PROJECT_SOURCE_DIR})
korvane_warnings(korvane_host_tools)

korvane_add_test(registry_file_test NETNS SOURCES registry_file_test.cpp
                 LIBS korvane_platform korvane_utf korvane_host_tools)
korvane_add_test(adapter_table_test NETNS SOURCES adapter_table_test.cpp
                 LIBS korvane_platform korvane_host_tools)
korvane_add_test(network_shell_test NETNS SOURCES network_shell_test.cpp
                 LIBS korvane_platform korvane_host_tools)

# Never run on its own: only rebooter_test starts it, inside a private PID namespace.
add_executable(reboot_probe reboot_probe.cpp)
target_link_libraries(reboot_probe PRIVATE korvane_platform)
korvane_warnings(reboot_probe)
korvane_add_test(rebooter_test NETNS SOURCES rebooter_test.cpp LIBS korvane_host_tools)
target_compile_definitions(rebooter_test PRIVATE KORVANE_REBOOT_PROBE="$<TARGET_FILE:reboot_probe>")
add_dependencies(rebooter_test reboot_probe)

# The tray and start-up entry tests (GUI suite): the tray through a small program around
# make_tray, under an X server and a session bus of each test's own.
pkg_check_modules(TRAY_TEST_GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0 gdk-pixbuf-2.0)

add_executable(zobrin-test-tray-probe ${CMAKE_CURRENT_LIST_DIR}/tray_probe.cpp)
target_link_libraries(zobrin-test-tray-probe PRIVATE zobrin_shell_tray)
set_target_properties(zobrin-test-tray-probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

add_library(zobrin_tray_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/tray_support.cpp)
target_include_directories(zobrin_tray_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zobrin_tray_test_support PUBLIC zobrin_test_support)

# The start-up entry's stand-in program, copied by the test into awkward folders.
add_executable(zobrin-test-autostart ${CMAKE_CURRENT_LIST_DIR}/autostart_helper.cpp)
target_link_libraries(zobrin-test-autostart PRIVATE zobrin_core)
set_target_properties(zobrin-test-autostart PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

foreach(stem tray_sni_test tray_xembed_test tray_icon_test autostart_launch_test install_test)
  add_executable(gui_${stem} ${CMAKE_CURRENT_LIST_DIR}/${stem}.cpp)
  target_link_libraries(gui_${stem} PRIVATE zobrin_tray_test_support zobrin_shell_tray PkgConfig::TRAY_TEST_GIO
    X11::X11 GTest::gtest_main)
  add_dependencies(gui_${stem} zobrin-test-tray-probe zobrin-test-autostart)
  gtest_discover_tests(gui_${stem} DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS gui TIMEOUT 120 ENVIRONMENT "ZOBRIN_BINARY_DIR=${CMAKE_BINARY_DIR}")
endforeach()
# The install test installs the program it finds in the build tree.
target_compile_definitions(gui_install_test PRIVATE ZOBRIN_CMAKE_COMMAND="${CMAKE_COMMAND}")
if(TARGET zobrin-connector)
  add_dependencies(gui_install_test zobrin-connector)
endif()

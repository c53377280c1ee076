# The application's panels and windows: slide-up panels and update notices, achievements and
# the checkpoint archive, the about box; with their tests and the archive's fuzz target.
target_sources(VelmoraShell PRIVATE
  src/SlideUpPanel.cpp
  src/UpdateNotices.cpp
  src/Checkpoints.cpp
  src/AboutBox.cpp
  include/vlui/SlideUpPanel.h
  include/vlui/UpdateNotices.h
  include/vlui/Checkpoints.h
  include/vlui/AboutBox.h)

velmora_add_test(VelmoraPanelTests LABEL ui
  SOURCES
    tests/SlideUpPanelTests.cpp
    tests/CheckpointTests.cpp
    tests/AboutBoxTests.cpp
  LIBS VelmoraShell Qt6::Test)

# The checkpoint archive comes from disk: any bytes decode safely.
velmora_add_fuzzer(VLUiCheckpointArchiveFuzzer SOURCES fuzz/CheckpointArchiveFuzzer.cpp LIBS VelmoraShell
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/checkpoints" LABEL ui)

# The notices against the update manager and a feed served on 127.0.0.1.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VL_PANEL_SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(VL_PANEL_LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
velmora_add_test(VelmoraUpdateNoticeTests LABEL ui
  SOURCES tests/UpdateNoticesTests.cpp
  LIBS VelmoraShell Qt6::Network Qt6::Test PkgConfig::VL_PANEL_SODIUM PkgConfig::VL_PANEL_LIBARCHIVE)
if(TARGET VelmoraUpdateNoticeTests)
  target_include_directories(VelmoraUpdateNoticeTests PRIVATE "${CMAKE_SOURCE_DIR}/frameworks/toolkit/tests")
endif()

# The update strip and overlay at 1x and 2x, on Xvfb when it is there (through its script).
if(VELMORA_TESTS)
  add_executable(VelmoraUpdateOverlayScreenshotTests tests/UpdateOverlayScreenshotTests.cpp)
  target_link_libraries(VelmoraUpdateOverlayScreenshotTests PRIVATE VelmoraShell VLTestMain GTest::gtest)
  set_target_properties(VelmoraUpdateOverlayScreenshotTests PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${VL_TEST_BIN_DIR}")
  target_compile_definitions(VelmoraUpdateOverlayScreenshotTests PRIVATE
    VL_BUILD_DIR="${CMAKE_BINARY_DIR}" VL_APP_CONTENTS_DIR="${VL_APP_DIR}")
  foreach(_scale 1 2)
    add_test(NAME VelmoraUpdateOverlayScreenshot${_scale}x
             COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/screenshot.sh" $<TARGET_FILE:VelmoraUpdateOverlayScreenshotTests>)
    set_tests_properties(VelmoraUpdateOverlayScreenshot${_scale}x PROPERTIES LABELS ui TIMEOUT 120
                         ENVIRONMENT "QT_SCALE_FACTOR=${_scale}")
  endforeach()
endif()

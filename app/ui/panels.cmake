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

# The update strip and overlay at 1x and 2x.
if(VELMORA_TESTS)
  vl_add_screenshot_test(VelmoraUpdateOverlayScreenshotTests tests/UpdateOverlayScreenshotTests.cpp 1 2)
endif()

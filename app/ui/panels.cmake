# The application's panels and windows: slide-up panels and update notices, achievements and
# the checkpoint archive, the about box; with their tests and the archive's fuzz target.
target_sources(VelmoraShell PRIVATE
  src/SlideUpPanel.cpp
  src/UpdateNotices.cpp
  include/vlui/SlideUpPanel.h
  include/vlui/UpdateNotices.h)

velmora_add_test(VelmoraPanelTests LABEL ui
  SOURCES
    tests/SlideUpPanelTests.cpp
  LIBS VelmoraShell Qt6::Test)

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

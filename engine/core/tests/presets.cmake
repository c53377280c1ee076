# Tests of the preset side: browser operations and model, preset store, bank archives.
file(GLOB _corvessa_presets_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/presets/*.cpp")
velmora_add_test(CorvessaPresetsTests LABEL corvessa-presets
  SOURCES ${_corvessa_presets_tests} "${CMAKE_CURRENT_LIST_DIR}/runtime/TestSupport.cpp"
  LIBS CorvessaCore)
if(TARGET CorvessaPresetsTests)
  target_include_directories(CorvessaPresetsTests PRIVATE "${CMAKE_CURRENT_LIST_DIR}/runtime")
endif()

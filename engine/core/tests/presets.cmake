# Tests of the preset side: browser operations and model, preset store, bank archives.
file(GLOB _corvessa_presets_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/presets/*.cpp")
velmora_add_test(CorvessaPresetsTests LABEL corvessa-presets
  SOURCES ${_corvessa_presets_tests} "${CMAKE_CURRENT_LIST_DIR}/runtime/TestSupport.cpp"
  LIBS CorvessaCore)
if(TARGET CorvessaPresetsTests)
  target_include_directories(CorvessaPresetsTests PRIVATE "${CMAKE_CURRENT_LIST_DIR}/runtime")
endif()

# Bank archives are outside input: a fuzz target over the index reader and member streams.
velmora_add_fuzzer(CorvessaBankArchiveFuzzer LABEL corvessa-presets
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/../fuzz/presets/BankArchiveFuzzer.cpp"
  LIBS CorvessaCore
  CORPUS "${CMAKE_CURRENT_LIST_DIR}/../fuzz/presets/corpus")

# LFO tables, their loading and background generation, and the curve files with their stores.
file(GLOB _corvessa_lfotables_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/lfotables/*.cpp")
velmora_add_test(CorvessaLfoTablesTests LABEL corvessa-lfotables
  SOURCES ${_corvessa_lfotables_tests} "${CMAKE_CURRENT_LIST_DIR}/runtime/TestSupport.cpp"
          "${CMAKE_CURRENT_LIST_DIR}/support/AudioPathCounter.cpp"
  LIBS CorvessaCore)
if(TARGET CorvessaLfoTablesTests)
  target_include_directories(CorvessaLfoTablesTests PRIVATE "${CMAKE_CURRENT_LIST_DIR}/runtime"
                                                            "${CMAKE_CURRENT_LIST_DIR}/support")
endif()

# Curve files come from users and banks.
velmora_add_fuzzer(CorvessaCurveFileFuzzer LABEL corvessa-lfotables
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/../fuzz/modulation/CurveFileFuzzer.cpp"
  LIBS CorvessaCore
  CORPUS "${CMAKE_CURRENT_LIST_DIR}/../fuzz/modulation/corpus")

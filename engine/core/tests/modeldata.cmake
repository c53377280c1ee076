# Model data: segmented curves, wavetables, resource references and their persisted slots.
file(GLOB _corvessa_modeldata_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/modeldata/*.cpp")
velmora_add_test(CorvessaModelDataTests LABEL corvessa-modeldata
  SOURCES ${_corvessa_modeldata_tests} "${CMAKE_CURRENT_LIST_DIR}/runtime/TestSupport.cpp"
  LIBS CorvessaCore)
if(TARGET CorvessaModelDataTests)
  target_include_directories(CorvessaModelDataTests PRIVATE "${CMAKE_CURRENT_LIST_DIR}/runtime")
endif()

# Resource-reference records and curve records come from state chunks.
velmora_add_fuzzer(CorvessaReferenceFuzzer LABEL corvessa-modeldata
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/../fuzz/modeldata/ReferenceFuzzer.cpp"
  LIBS CorvessaCore
  CORPUS "${CMAKE_CURRENT_LIST_DIR}/../fuzz/modeldata/corpus")

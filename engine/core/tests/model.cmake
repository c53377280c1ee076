# Tests of the engine model (parameters, mappers, formatters, components, editor model, state).
file(GLOB _corvessa_model_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/model/*.cpp")
velmora_add_test(CorvessaModelTests LABEL corvessa-model
  SOURCES ${_corvessa_model_tests} "${CMAKE_CURRENT_LIST_DIR}/runtime/TestSupport.cpp"
  LIBS CorvessaCore)
if(TARGET CorvessaModelTests)
  target_include_directories(CorvessaModelTests PRIVATE "${CMAKE_CURRENT_LIST_DIR}/runtime")
endif()

velmora_add_fuzzer(CorvessaStateFuzz SOURCES "${CMAKE_CURRENT_LIST_DIR}/../fuzz/model/StateFuzz.cpp"
  LIBS CorvessaCore LABEL corvessa-model CORPUS "${CMAKE_CURRENT_LIST_DIR}/../fuzz/model/corpus")
target_include_directories(CorvessaStateFuzz PRIVATE "${CMAKE_CURRENT_LIST_DIR}/model")

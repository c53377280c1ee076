# Tests of the controller and state: undo history, state chunks, controller presets,
# automation controller and model synchroniser.
file(GLOB _corvessa_state_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/state/*.cpp")
velmora_add_test(CorvessaStateTests LABEL corvessa-state
  SOURCES ${_corvessa_state_tests} "${CMAKE_CURRENT_LIST_DIR}/runtime/TestSupport.cpp"
  LIBS CorvessaCore)
if(TARGET CorvessaStateTests)
  target_include_directories(CorvessaStateTests PRIVATE "${CMAKE_CURRENT_LIST_DIR}/runtime" "${CMAKE_CURRENT_LIST_DIR}/model")
endif()

# The chunk reader is outside input: a fuzz target over whole-state and preset loads.
if(VELMORA_FUZZ)
  target_compile_options(CorvessaCore PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
endif()
velmora_add_fuzzer(CorvessaStateChunkFuzzer LABEL corvessa-state
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/../fuzz/state/StateChunkFuzzer.cpp"
          "${CMAKE_CURRENT_LIST_DIR}/runtime/TestSupport.cpp"
  LIBS CorvessaCore
  CORPUS "${CMAKE_CURRENT_LIST_DIR}/../fuzz/state/corpus")
target_include_directories(CorvessaStateChunkFuzzer PRIVATE "${CMAKE_CURRENT_LIST_DIR}/runtime" "${CMAKE_CURRENT_LIST_DIR}/model")

# Tests of the knotlet lists, factory and type records, and the Host Proxy and Group knotlets.
file(GLOB _corvessa_knotlet_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/knotlets/*.cpp")
velmora_add_test(CorvessaKnotletTests LABEL corvessa-knotlets
  SOURCES ${_corvessa_knotlet_tests} "${CMAKE_CURRENT_LIST_DIR}/runtime/TestSupport.cpp"
  LIBS CorvessaCore)
if(TARGET CorvessaKnotletTests)
  target_include_directories(CorvessaKnotletTests PRIVATE "${CMAKE_CURRENT_LIST_DIR}/runtime"
                                                          "${CMAKE_CURRENT_LIST_DIR}/model"
                                                          "${CMAKE_CURRENT_LIST_DIR}/dsp")
endif()

velmora_add_fuzzer(CorvessaLaneStateFuzz SOURCES "${CMAKE_CURRENT_LIST_DIR}/knotlets/fuzz/LaneStateFuzz.cpp"
  LIBS CorvessaCore LABEL corvessa-knotlets CORPUS "${CMAKE_CURRENT_LIST_DIR}/knotlets/fuzz/corpus")
target_include_directories(CorvessaLaneStateFuzz PRIVATE "${CMAKE_CURRENT_LIST_DIR}/knotlets" "${CMAKE_CURRENT_LIST_DIR}/model"
                                                         "${CMAKE_CURRENT_LIST_DIR}/dsp" "${CMAKE_CURRENT_LIST_DIR}/runtime")

# Tests of the modulation system's editor models, formatters, controller and display companions.
file(GLOB _corvessa_modulation_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/modulation/*.cpp")
velmora_add_test(CorvessaModulationTests LABEL corvessa-modulation
  SOURCES ${_corvessa_modulation_tests} "${CMAKE_CURRENT_LIST_DIR}/runtime/TestSupport.cpp"
  LIBS CorvessaCore)
if(TARGET CorvessaModulationTests)
  target_include_directories(CorvessaModulationTests PRIVATE "${CMAKE_CURRENT_LIST_DIR}/runtime"
                                                             "${CMAKE_CURRENT_LIST_DIR}/model")
endif()

# Tests of the modulation system's editor models, formatters, controller and display companions.
file(GLOB _corvessa_modulation_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/modulation/*.cpp")
velmora_add_test(CorvessaModulationTests LABEL corvessa-modulation
  SOURCES ${_corvessa_modulation_tests} "${CMAKE_CURRENT_LIST_DIR}/runtime/TestSupport.cpp"
  LIBS CorvessaCore)
if(TARGET CorvessaModulationTests)
  target_include_directories(CorvessaModulationTests PRIVATE "${CMAKE_CURRENT_LIST_DIR}/runtime"
                                                             "${CMAKE_CURRENT_LIST_DIR}/model")
endif()

# The audio-path check replaces the global operator new, so it lives in its own binary.
velmora_add_test(CorvessaModulationAllocationTests LABEL corvessa-modulation
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/modulation/allocation/ModulatorAllocationTest.cpp"
          "${CMAKE_CURRENT_LIST_DIR}/support/AudioPathCounter.cpp" LIBS CorvessaCore ${CMAKE_DL_LIBS})

file(GLOB _modulation_bench_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/../bench/modulation/*.cpp")
if(_modulation_bench_sources)
  velmora_add_benchmark(CorvessaModulationBench SOURCES ${_modulation_bench_sources} LIBS CorvessaCore)
endif()

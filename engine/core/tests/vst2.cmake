# Tests of the VST2 adapter: the opcode base and the adapter over a test plug-in.
target_link_libraries(CorvessaCore PUBLIC VLVST2)

file(GLOB _corvessa_vst2_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/vst2/*.cpp")
velmora_add_test(CorvessaVst2Tests LABEL corvessa-vst2
  SOURCES ${_corvessa_vst2_tests} "${CMAKE_CURRENT_LIST_DIR}/runtime/TestSupport.cpp"
  LIBS CorvessaCore)
if(TARGET CorvessaVst2Tests)
  target_include_directories(CorvessaVst2Tests PRIVATE "${CMAKE_CURRENT_LIST_DIR}/runtime"
                                                       "${CMAKE_CURRENT_LIST_DIR}/model")
endif()

# The allocation check replaces the global operator new, so it lives in its own binary.
velmora_add_test(CorvessaVst2AllocationTests LABEL corvessa-vst2
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/vst2/allocation/Vst2NoAllocationTest.cpp"
          "${CMAKE_CURRENT_LIST_DIR}/support/AudioPathCounter.cpp" LIBS CorvessaCore ${CMAKE_DL_LIBS})

# Tests of the engine runtime (events, registry, streams and text, DSP model, services).
# The runtime writes the engine log through the system log layer.
target_link_libraries(CorvessaCore PUBLIC VLLog)

file(GLOB _corvessa_runtime_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/runtime/*.cpp")
velmora_add_test(CorvessaRuntimeTests LABEL corvessa-runtime
  SOURCES ${_corvessa_runtime_tests}
  LIBS CorvessaCore)

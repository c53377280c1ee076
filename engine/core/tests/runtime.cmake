# Tests of the engine runtime (events, registry, streams and text, DSP model, services).
# The runtime writes the engine log through the system log layer and reads bundle information
# through the property-list layer.
target_link_libraries(CorvessaCore PUBLIC VLLog VLBundle)

file(GLOB _corvessa_runtime_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/runtime/*.cpp")  # not allocation/
velmora_add_test(CorvessaRuntimeTests LABEL corvessa-runtime
  SOURCES ${_corvessa_runtime_tests}
  LIBS CorvessaCore)

velmora_add_fuzzer(CorvessaStreamFuzz SOURCES "${CMAKE_CURRENT_LIST_DIR}/../fuzz/runtime/StreamFuzz.cpp"
  LIBS CorvessaCore LABEL corvessa-runtime CORPUS "${CMAKE_CURRENT_LIST_DIR}/../fuzz/runtime/corpus")

# The allocation check replaces the global operator new, so it lives in its own binary.
velmora_add_test(CorvessaDspModelAllocationTests LABEL corvessa-runtime
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/runtime/allocation/DspModelAllocationTest.cpp" LIBS CorvessaCore)
velmora_add_fuzzer(CorvessaSettingsFuzz SOURCES "${CMAKE_CURRENT_LIST_DIR}/../fuzz/runtime/SettingsFuzz.cpp"
  LIBS CorvessaCore LABEL corvessa-runtime CORPUS "${CMAKE_CURRENT_LIST_DIR}/../fuzz/runtime/settings-corpus")

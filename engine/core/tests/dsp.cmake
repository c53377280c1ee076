# Tests and benchmarks of the DSP frame (block driver, templates, filters, delay lines, FFT tables,
# modulators, pitch tracking).
file(GLOB _dsp_test_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/dsp/*Tests.cpp")
velmora_add_test(CorvessaDspTests LABEL corvessa-dsp SOURCES ${_dsp_test_sources} LIBS CorvessaCore)

# The allocation check replaces the global operator new, so it lives in its own binary.
velmora_add_test(CorvessaDspAllocationTests LABEL corvessa-dsp
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/dsp/allocation/NoAllocationTest.cpp"
          "${CMAKE_CURRENT_LIST_DIR}/support/AudioPathCounter.cpp" LIBS CorvessaCore ${CMAKE_DL_LIBS})

file(GLOB _dsp_bench_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/../bench/dsp/*.cpp")
if(_dsp_bench_sources)
  velmora_add_benchmark(CorvessaDspBench SOURCES ${_dsp_bench_sources} LIBS CorvessaCore)
endif()

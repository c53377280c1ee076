# Sample files: readers, writers, the loader task. The FLAC reader and writer use libFLAC.
find_package(PkgConfig REQUIRED)
pkg_check_modules(CORVESSA_FLAC REQUIRED IMPORTED_TARGET flac)
target_link_libraries(CorvessaCore PUBLIC PkgConfig::CORVESSA_FLAC)

file(GLOB _corvessa_samples_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/samples/*.cpp")
velmora_add_test(CorvessaSamplesTests LABEL corvessa-samples
  SOURCES ${_corvessa_samples_tests} "${CMAKE_CURRENT_LIST_DIR}/runtime/TestSupport.cpp"
  LIBS CorvessaCore)
if(TARGET CorvessaSamplesTests)
  target_include_directories(CorvessaSamplesTests PRIVATE "${CMAKE_CURRENT_LIST_DIR}/runtime")
endif()

# Sample files are outside input: one target drives detection, every reader and the loader task.
velmora_add_fuzzer(CorvessaSampleLoaderFuzzer LABEL corvessa-samples
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/../fuzz/samples/SampleLoaderFuzzer.cpp"
  LIBS CorvessaCore
  CORPUS "${CMAKE_CURRENT_LIST_DIR}/../fuzz/samples/corpus")

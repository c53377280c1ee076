# Recorders: the writers of every output format and of pass two's temporary file.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LAME REQUIRED IMPORTED_TARGET lame)
pkg_check_modules(FLAC REQUIRED IMPORTED_TARGET flac)
target_sources(VelmoraPipeline PRIVATE
  src/recorders/Recorder.cpp
  src/recorders/OutputNames.cpp
  src/recorders/MP3Recorder.cpp
  src/recorders/FLACRecorder.cpp)
target_sources(VelmoraPipeline PRIVATE src/recorders/ExtAudioFileRecorders.cpp)
target_link_libraries(VelmoraPipeline PUBLIC VLAudioTypes VLExtAudioFile PRIVATE PkgConfig::LAME PkgConfig::FLAC)

velmora_add_test(VelmoraRecorderTests LABEL pipeline
  SOURCES tests/recorders/RecorderTests.cpp tests/recorders/BlockWorkerTests.cpp
  LIBS VelmoraPipeline BRVAudio PkgConfig::FLAC)
if(TARGET VelmoraRecorderTests)
  target_include_directories(VelmoraRecorderTests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
endif()

velmora_add_benchmark(RecorderBench SOURCES bench/RecorderBench.cpp LIBS VelmoraPipeline)

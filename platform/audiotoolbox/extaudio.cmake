# Extended audio files and audio converters on FFmpeg (VLExtAudioFile).
find_package(PkgConfig REQUIRED)
pkg_check_modules(VL_FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswresample)

velmora_add_library(VLExtAudioFile
  SOURCES
    src/extaudio/AudioConverter.cpp
    src/extaudio/ExtAudioFile.cpp
    src/extaudio/FFmpeg.cpp
    src/extaudio/Pcm.cpp
    src/extaudio/Reader.cpp
    src/extaudio/Resampler.cpp
    src/extaudio/Writer.cpp
  PUBLIC_LIBS VLAudioTypes
  PRIVATE_LIBS VLLog PkgConfig::VL_FFMPEG)
target_include_directories(VLExtAudioFile PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src/extaudio")

velmora_add_test(VLExtAudioFileTests LABEL audiotoolbox
  SOURCES
    tests/extaudio/ConverterTests.cpp
    tests/extaudio/ExtAudioFileTests.cpp
  LIBS VLExtAudioFile VLLog VLAudioTestFixtures)

# Fixtures shared by the tests of the audio layers and of the audio-file library.
add_library(VLAudioTestFixtures INTERFACE)
target_include_directories(VLAudioTestFixtures INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}/tests/extaudio/support")
target_link_libraries(VLAudioTestFixtures INTERFACE VLAudioTypes)

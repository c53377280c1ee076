# The file enhancer and its three passes: the Audio Unit graphs that measure, repair and encode
# one file.
target_sources(VelmoraPipeline PRIVATE
  src/enhancer/FileEnhancer.cpp)
target_link_libraries(VelmoraPipeline PUBLIC VLAudioUnits BRVAudio)

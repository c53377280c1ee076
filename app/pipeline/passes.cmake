# The file enhancer and its three passes: the Audio Unit graphs that measure, repair and encode
# one file.
target_sources(VelmoraPipeline PRIVATE
  src/enhancer/FileEnhancer.cpp
  src/enhancer/PassOne.cpp
  src/enhancer/PassTwo.cpp
  src/enhancer/PassThree.cpp
  src/enhancer/RenderAhead.cpp)
target_link_libraries(VelmoraPipeline PUBLIC VLAudioUnits BRVAudio)

if(VELMORA_TESTS AND TARGET Bridgeling AND TARGET Peakmender AND TARGET Transpona)
  # The enhancer's tests run against a resources tree of their own: the application's three
  # Audio Units (linked in from the build tree), a journaling stand-in for the engine bundle and
  # small preset files.
  set(_vl_test_app "${CMAKE_CURRENT_BINARY_DIR}/EnhancerTest.app/Contents")
  set(_vl_test_res "${_vl_test_app}/Resources")
  file(MAKE_DIRECTORY "${_vl_test_res}/audio units" "${_vl_test_res}/quarrion presets")
  file(CREATE_LINK "${VL_FRAMEWORKS_DIR}" "${_vl_test_app}/Frameworks" SYMBOLIC)
  foreach(_unit Bridgeling Peakmender Transpona)
    get_target_property(_unit_path ${_unit} VL_BUNDLE_PATH)
    file(CREATE_LINK "${_unit_path}" "${_vl_test_res}/audio units/${_unit}.component" SYMBOLIC)
  endforeach()
  foreach(_preset Gain Dynamics Warmth1 Warmth2)
    file(WRITE "${_vl_test_res}/quarrion presets/${_preset}.dat" "preset ${_preset}")
  endforeach()
  add_library(VelmoraTestEngine MODULE tests/enhancer/TestEngine.cpp)
  target_link_libraries(VelmoraTestEngine PRIVATE VLVST2)
  set_target_properties(VelmoraTestEngine PROPERTIES PREFIX "" OUTPUT_NAME "Corvessa" SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY "${_vl_test_res}/audio units/Corvessa.core/Contents/x86_64-linux")
  configure_file("${PROJECT_SOURCE_DIR}/engine/Info.plist"
    "${_vl_test_res}/audio units/Corvessa.core/Contents/Info.plist" COPYONLY)

  velmora_add_test(VelmoraEnhancerTests LABEL pipeline TIMEOUT 600
    SOURCES
      tests/enhancer/ParameterMapTests.cpp
      tests/enhancer/EnhancerTests.cpp
      tests/enhancer/FormatTests.cpp
      tests/enhancer/RenderAheadTests.cpp
    LIBS VelmoraPipeline BRVAudio VLBundle VLDispatch VLLog VLVST2 VLAudioTestFixtures PkgConfig::TAGLIB_FOR_TESTS)
  if(TARGET VelmoraEnhancerTests)
    add_dependencies(VelmoraEnhancerTests VelmoraTestEngine Bridgeling Peakmender Transpona)
    if(TARGET Corvessa)
      add_dependencies(VelmoraEnhancerTests Corvessa)
    endif()
    target_include_directories(VelmoraEnhancerTests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
    target_compile_definitions(VelmoraEnhancerTests PRIVATE
      VL_ENHANCER_TEST_RESOURCES="${_vl_test_res}"
      VL_RESOURCES_SOURCE_DIR="${PROJECT_SOURCE_DIR}/resources")
  endif()
endif()

# Pass two's Braidline stages with the shipped presets, through the bridge unit and the real
# engine bundle of the build tree.
if(VELMORA_TESTS AND TARGET Bridgeling AND TARGET Corvessa)
  get_target_property(_bridgeling_component Bridgeling VL_BUNDLE_PATH)
  velmora_add_test(VelmoraPassTwoPresetTests LABEL pipeline TIMEOUT 600
    SOURCES tests/enhancer/PassTwoPresetTests.cpp
    LIBS VelmoraPipeline VLAudioUnits VLBundle VLDispatch VLVST2)
  if(TARGET VelmoraPassTwoPresetTests)
    add_dependencies(VelmoraPassTwoPresetTests Bridgeling Corvessa)
    target_include_directories(VelmoraPassTwoPresetTests PRIVATE "${PROJECT_SOURCE_DIR}/audio-units/bridge/tests")
    target_compile_definitions(VelmoraPassTwoPresetTests PRIVATE
      BRIDGELING_COMPONENT="${_bridgeling_component}"
      BRIDGELING_TEST_PLUGINS=""
      VL_APP_RESOURCES_DIR="${VL_RESOURCES_DIR}")
  endif()
endif()
# The benchmark borrows the bridge tests' plug-in helpers, which need GoogleTest.
if(TARGET Bridgeling AND TARGET Corvessa AND VELMORA_TESTS)
  velmora_add_benchmark(PassTwoPresetBench SOURCES bench/PassTwoPresetBench.cpp
    LIBS VelmoraPipeline VLAudioUnits VLBundle VLDispatch VLVST2)
  if(TARGET PassTwoPresetBench)
    get_target_property(_bridgeling_component Bridgeling VL_BUNDLE_PATH)
    add_dependencies(PassTwoPresetBench Bridgeling Corvessa)
    target_include_directories(PassTwoPresetBench PRIVATE "${PROJECT_SOURCE_DIR}/audio-units/bridge/tests")
    target_compile_definitions(PassTwoPresetBench PRIVATE
      BRIDGELING_COMPONENT="${_bridgeling_component}"
      BRIDGELING_TEST_PLUGINS=""
      VL_APP_RESOURCES_DIR="${VL_RESOURCES_DIR}")
    target_link_libraries(PassTwoPresetBench PRIVATE GTest::gtest)
  endif()
endif()

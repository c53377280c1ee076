# VLAudioUnits: the Audio Unit layer — component registry, units and their base classes
# (AUBase, AUEffectBase, AUKernelBase), graphs, the generic output unit and the registration of
# component bundles. Hosts include <vlaudio/AudioUnit.h> and <vlaudio/AUGraph.h>; units include
# <vlaudio/AUEffectBase.h> and <vlaudio/AUPlugInDispatch.h>.
velmora_add_library(VLAudioUnits
  SOURCES
    src/units/AudioComponent.cpp
    src/units/AUBase.cpp
    src/units/AUEffectBase.cpp
    src/units/AUGraph.cpp
    src/units/AUPlugInDispatch.cpp
    src/units/CFString.cpp
    src/units/GenericOutput.cpp
    src/units/Registration.cpp
  PUBLIC_LIBS VLAudioTypes
  PRIVATE_LIBS VLBundle VLLog)

if(VELMORA_TESTS)
  # A component bundle for the registration tests: its Info.plist lists a good component, and the
  # tests build folders of broken variants around its binary.
  velmora_add_bundle(VLTestUnits EXTENSION component
    DESTINATION "${CMAKE_CURRENT_BINARY_DIR}/test-units"
    INFO_PLIST "${CMAKE_CURRENT_SOURCE_DIR}/tests/units/TestUnits.plist"
    SOURCES tests/units/TestUnitsBundle.cpp
    LIBS VLAudioUnits)
  velmora_add_test(VLAudioUnitsTests LABEL audiotoolbox
    SOURCES
      tests/units/TestUnits.cpp
      tests/units/UnitTests.cpp
      tests/units/GraphTests.cpp
      tests/units/RegistrationTests.cpp
    LIBS VLAudioUnits VLBundle VLLog)
  add_dependencies(VLAudioUnitsTests VLTestUnits)
  get_target_property(_vl_test_units_path VLTestUnits VL_BUNDLE_PATH)
  target_compile_definitions(VLAudioUnitsTests PRIVATE VL_TEST_UNITS_BUNDLE="${_vl_test_units_path}")
endif()

# The graph harness the units' benchmarks share.
add_library(VLAudioUnitsBench INTERFACE)
target_include_directories(VLAudioUnitsBench INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}/bench")
target_link_libraries(VLAudioUnitsBench INTERFACE VLAudioUnits)

# The component-list walk of the registration, on arbitrary property lists.
velmora_add_fuzzer(component_list_fuzzer
  SOURCES fuzz/ComponentListFuzzer.cpp src/units/Registration.cpp
  LIBS VLAudioUnits VLBundle VLLog
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus" LABEL audiotoolbox)
if(TARGET component_list_fuzzer)
  target_include_directories(component_list_fuzzer PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src/units")
endif()

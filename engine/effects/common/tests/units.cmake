# Checks over every registered effect unit: the frame's behaviour, the layout of each unit, and
# one chunk fuzz target that loads arbitrary bytes into every unit.
velmora_add_test(CorvessaEffectFrameTests LABEL corvessa-effects
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/EffectFrameTests.cpp" "${CMAKE_CURRENT_LIST_DIR}/BlockRampTests.cpp"
          "${CMAKE_CURRENT_LIST_DIR}/PresetFixtureTests.cpp" "${CMAKE_CURRENT_LIST_DIR}/ParameterTableTests.cpp"
          "${CMAKE_CURRENT_LIST_DIR}/NonFiniteInputTests.cpp"
  LIBS CorvessaEffectHarness ${CORVESSA_EFFECT_OBJECTS})
if(TARGET CorvessaEffectFrameTests)
  get_filename_component(_effects_dir "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
  target_compile_definitions(CorvessaEffectFrameTests PRIVATE EFFECTS_SOURCE_DIR="${_effects_dir}")
endif()

# Most units' whole states take about 2 KB and the Tierband EQ's 6.5 KB; the Etchband EQ's 70 KB
# seed is cut to its first 8 KB when fuzzing (longer inputs only slow each run) and replays whole.
velmora_add_fuzzer(CorvessaEffectChunkFuzz SOURCES "${CMAKE_CURRENT_LIST_DIR}/../fuzz/EffectChunkFuzz.cpp"
  LIBS CorvessaEffectHarness ${CORVESSA_EFFECT_OBJECTS} LABEL corvessa-effects MAX_LEN 8192
  CORPUS "${CMAKE_CURRENT_LIST_DIR}/../fuzz/corpus")

# Build helpers shared by every module.
#
# The build tree mirrors the installed application folder:
#   Velmora.app/Contents/Info.plist
#   Velmora.app/Contents/x86_64-linux/velmora
#   Velmora.app/Contents/Frameworks/*.so
#   Velmora.app/Contents/Resources/audio units/{Transpona,Peakmender,Bridgeling}.component, Corvessa.core
# Run paths are relative ($ORIGIN) so the folder can be moved.

set(VL_APP_DIR "${CMAKE_BINARY_DIR}/Velmora.app/Contents")
set(VL_BIN_DIR "${VL_APP_DIR}/x86_64-linux")
set(VL_FRAMEWORKS_DIR "${VL_APP_DIR}/Frameworks")
set(VL_RESOURCES_DIR "${VL_APP_DIR}/Resources")
set(VL_AUDIO_UNITS_DIR "${VL_RESOURCES_DIR}/audio units")
set(VL_TEST_BIN_DIR "${CMAKE_BINARY_DIR}/tests-bin")
file(MAKE_DIRECTORY "${VL_BIN_DIR}" "${VL_FRAMEWORKS_DIR}" "${VL_AUDIO_UNITS_DIR}" "${VL_TEST_BIN_DIR}")

# velmora_add_library(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [INCLUDE dir])
# A shared library placed in Frameworks/. Headers for other modules live in ./include.
function(velmora_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
                                     PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY "${VL_FRAMEWORKS_DIR}"
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN")
endfunction()

# velmora_add_bundle(<name> EXTENSION <ext> DESTINATION <dir> INFO_PLIST <file>
#                    SOURCES ... [LIBS ...] [RESOURCES files...])
# A loadable bundle: <dir>/<name>.<ext>/Contents/{Info.plist, x86_64-linux/<name>.so, Resources/}.
function(velmora_add_bundle name)
  cmake_parse_arguments(A "" "EXTENSION;DESTINATION;INFO_PLIST" "SOURCES;LIBS;RESOURCES" ${ARGN})
  set(contents "${A_DESTINATION}/${name}.${A_EXTENSION}/Contents")
  add_library(${name} MODULE ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_include_directories(${name} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  file(RELATIVE_PATH to_frameworks "${contents}/x86_64-linux" "${VL_FRAMEWORKS_DIR}")
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY "${contents}/x86_64-linux"
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN/${to_frameworks}")
  if(A_INFO_PLIST)
    configure_file("${A_INFO_PLIST}" "${contents}/Info.plist" COPYONLY)
  endif()
  foreach(res IN LISTS A_RESOURCES)
    get_filename_component(res_name "${res}" NAME)
    configure_file("${res}" "${contents}/Resources/${res_name}" COPYONLY)
  endforeach()
  set_property(TARGET ${name} PROPERTY VL_BUNDLE_PATH "${A_DESTINATION}/${name}.${A_EXTENSION}")
endfunction()

# velmora_add_test(<name> LABEL <module> SOURCES ... [LIBS ...])
# A GoogleTest executable; each test case becomes a CTest test labelled with the module.
# The test main owns the process-wide main queue (tests/support).
function(velmora_add_test name)
  if(NOT VELMORA_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  # Instrumented code runs several times slower on a shared machine; the tests' assertions stay
  # as they are, only the time each may take grows.
  if(VELMORA_SANITIZE)
    math(EXPR A_TIMEOUT "${A_TIMEOUT} * ${VELMORA_SANITIZER_TIMEOUT_FACTOR}")
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} VLTestMain GTest::gtest GTest::gmock)
  target_include_directories(${name} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${VL_TEST_BIN_DIR}")
  if(VELMORA_TEST_OPTIMIZATION)
    target_compile_options(${name} PRIVATE ${VELMORA_TEST_OPTIMIZATION})
  endif()
  target_compile_definitions(${name} PRIVATE
    VL_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    VL_BUILD_DIR="${CMAKE_BINARY_DIR}"
    VL_APP_CONTENTS_DIR="${VL_APP_DIR}")
  # Listing the tests is the first thing ctest asks of each program, and a failed listing stops
  # the whole ctest run, not only that program's tests. On a busy machine (every core taken,
  # the disk shared) even an uninstrumented program can take seconds to load its libraries,
  # past the five seconds allowed by default; instrumented (a sanitizer or the fuzzing build)
  # it takes several times longer. The limit is only for a program that hangs.
  set(discovery_timeout 60)
  if(VELMORA_SANITIZE OR VELMORA_FUZZ)
    set(discovery_timeout 300)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT ${discovery_timeout}
    PROPERTIES LABELS "${A_LABEL}" TIMEOUT ${A_TIMEOUT}
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
endfunction()

# velmora_add_fuzzer(<name> SOURCES ... [LIBS ...] [CORPUS dir] [MAX_LEN bytes] [NO_LEAK_CHECK])
# The source defines LLVMFuzzerTestOneInput. With VELMORA_FUZZ (clang) it becomes a libFuzzer
# binary; otherwise it is built with a small driver that replays every file of CORPUS, and that
# replay runs as a test, so crashers kept in the corpus stay fixed. MAX_LEN is the fuzzer's
# default -max_len, for formats whose longer inputs only make each run slower. NO_LEAK_CHECK turns
# libFuzzer's per-input leak check off by default, for targets that keep one instance across inputs.
function(velmora_add_fuzzer name)
  cmake_parse_arguments(A "NO_LEAK_CHECK" "CORPUS;LABEL;MAX_LEN" "SOURCES;LIBS" ${ARGN})
  if(NOT A_LABEL)
    set(A_LABEL fuzz)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests/support")
  if(A_MAX_LEN OR A_NO_LEAK_CHECK)
    target_sources(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests/support/FuzzMaxLen.cpp")
  endif()
  if(A_MAX_LEN)
    target_compile_definitions(${name} PRIVATE VL_FUZZ_MAX_LEN=${A_MAX_LEN})
  endif()
  if(A_NO_LEAK_CHECK)
    target_compile_definitions(${name} PRIVATE VL_FUZZ_NO_LEAK_CHECK)
  endif()
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")
  if(VELMORA_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  else()
    target_link_libraries(${name} PRIVATE VLFuzzReplay)
    # Without the tests nothing replays the corpus: the target is built only when asked for.
    if(NOT VELMORA_TESTS)
      set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
    if(A_CORPUS AND VELMORA_TESTS)
      add_test(NAME ${name}.replay COMMAND ${name} "${A_CORPUS}")
      set_tests_properties(${name}.replay PROPERTIES LABELS "${A_LABEL};fuzz" TIMEOUT 300)
    endif()
  endif()
endfunction()

# velmora_add_benchmark(<name> SOURCES ... [LIBS ...]) — Google Benchmark executable in build/bench.
function(velmora_add_benchmark name)
  if(NOT VELMORA_BENCH OR NOT benchmark_FOUND)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark)
  # Private scratch folders (tests/support/ScratchFolder.h), as the tests have.
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests/support")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
  target_compile_definitions(${name} PRIVATE VL_BUILD_DIR="${CMAKE_BINARY_DIR}" VL_APP_CONTENTS_DIR="${VL_APP_DIR}")
endfunction()

configure_file("${CMAKE_CURRENT_LIST_DIR}/AppInfo.plist.in" "${VL_APP_DIR}/Info.plist" @ONLY)

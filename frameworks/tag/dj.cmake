# The DJ-collection side of the tag library: rekordbox and Traktor collection files, their cue
# points and playlists, the cue-point export queues and the tag object's links to them.
# An object library, so that every part of it lands in BRVTag (and is exported from it) even when
# nothing inside BRVTag calls it; the tests link the objects directly.
find_package(pugixml REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Core)

add_library(BRVTagDJ OBJECT
  "${CMAKE_CURRENT_LIST_DIR}/src/dj/DJSupport.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/src/dj/RekordboxElements.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/src/dj/RekordboxDatabase.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/src/dj/Traktor.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/src/dj/ExportQueues.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/src/dj/CollectionLinks.cpp"
  # The one version comparison of the library, which the Traktor folder search uses too.
  "${CMAKE_CURRENT_LIST_DIR}/src/VersionCompare.cpp")
target_include_directories(BRVTagDJ
  PUBLIC "${CMAKE_CURRENT_LIST_DIR}/include"
  PRIVATE "${CMAKE_CURRENT_LIST_DIR}/src/dj")
target_link_libraries(BRVTagDJ PUBLIC pugixml::pugixml VLBase VLDispatch VLLog PRIVATE VLBundle Qt6::Core)

if(VELMORA_FUZZ)
  # Coverage and sanitizers inside the collection code itself, not only in the fuzz entry points.
  target_compile_options(BRVTagDJ PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
endif()

if(TARGET BRVTag)
  target_link_libraries(BRVTag PRIVATE BRVTagDJ)
  # The tag library with the collection code inside, through the tag object's DJ links.
  velmora_add_test(BRVTagDJLinksTests LABEL tag
    SOURCES "${CMAKE_CURRENT_LIST_DIR}/tests/dj/DJLinksTests.cpp"
    LIBS BRVTag VLDispatch)
endif()

velmora_add_test(BRVTagDJTests LABEL tag
  SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/tests/dj/TestEnvironment.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/tests/dj/RekordboxTests.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/tests/dj/RekordboxQueueTests.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/tests/dj/TraktorTests.cpp"
  LIBS BRVTagDJ VLBundle Qt6::Core)

# Fuzz targets of the collection readers; their corpora replay as tests in normal builds.
velmora_add_fuzzer(BRVTagRekordboxCollectionFuzzer LABEL tag
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/fuzz/dj/RekordboxCollectionFuzzer.cpp"
  LIBS BRVTagDJ
  CORPUS "${CMAKE_CURRENT_LIST_DIR}/fuzz/dj/corpus/rekordbox")
velmora_add_fuzzer(BRVTagTraktorCollectionFuzzer LABEL tag
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/fuzz/dj/TraktorCollectionFuzzer.cpp"
  LIBS BRVTagDJ
  CORPUS "${CMAKE_CURRENT_LIST_DIR}/fuzz/dj/corpus/traktor")
foreach(_dj_fuzzer BRVTagRekordboxCollectionFuzzer BRVTagTraktorCollectionFuzzer)
  target_include_directories(${_dj_fuzzer} PRIVATE "${CMAKE_CURRENT_LIST_DIR}")
endforeach()

# The batch: processor tasks, the batch processor, the file operations of replacing originals,
# notifications and the application's log files.
find_package(Qt6 REQUIRED COMPONENTS Core)
target_sources(VelmoraPipeline PRIVATE
  src/batch/EnhancerAdapter.cpp
  src/batch/FailureReason.cpp
  src/batch/FileOperations.cpp
  src/batch/Logger.cpp
  src/batch/NotificationCenter.cpp
  src/batch/PendingWork.cpp
  src/batch/Processor.cpp
  src/batch/ProcessorTask.cpp)
target_link_libraries(VelmoraPipeline PUBLIC BRVToolkit)

velmora_add_test(VelmoraBatchTests LABEL pipeline
  SOURCES
    tests/batch/LoggerTests.cpp
    tests/batch/FileOperationsTests.cpp
    tests/batch/ProcessorTaskTests.cpp
    tests/batch/ProcessorTests.cpp
    tests/batch/BatchCrashTests.cpp
    tests/batch/BatchKillTests.cpp
    tests/batch/PendingWorkTests.cpp
    tests/batch/BatchRealFileTests.cpp
    tests/batch/FailureReasonTests.cpp
  LIBS VelmoraPipeline BRVToolkit PkgConfig::TAGLIB_FOR_TESTS)

velmora_add_benchmark(BatchBench SOURCES bench/BatchBench.cpp LIBS VelmoraPipeline)

# Real files go through the application's own units and engine bundle: build them first.
foreach(_target VelmoraBatchTests BatchBench)
  if(TARGET ${_target})
    foreach(_unit Bridgeling Peakmender Transpona Corvessa)
      if(TARGET ${_unit})
        add_dependencies(${_target} ${_unit})
      endif()
    endforeach()
  endif()
endforeach()

# Run as a test: the commands that build `velmora-app` (what `make run` builds) make the
# application and nothing of the tests, benchmarks or fuzz targets.
#   cmake -DNINJA=<ninja> -DBUILD=<build folder> -P CheckApplicationTarget.cmake
execute_process(COMMAND "${NINJA}" -C "${BUILD}" -t commands velmora-app
                OUTPUT_VARIABLE commands RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ninja could not list the commands of velmora-app (${result})")
endif()
foreach(part "x86_64-linux/velmora" "Bridgeling.so" "Transpona.so" "Peakmender.so" "Corvessa.so")
  string(FIND "${commands}" "${part}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "velmora-app does not build ${part}")
  endif()
endforeach()
string(REGEX MATCHALL "[^ ]*(tests-bin/|Tests\\.cpp|Bench\\.cpp|Fuzzer\\.cpp|/bench/|/fuzz/)[^ ]*" extra "${commands}")
if(extra)
  list(REMOVE_DUPLICATES extra)
  list(LENGTH extra count)
  list(SUBLIST extra 0 10 shown)
  message(FATAL_ERROR "velmora-app also builds ${count} files of tests, benchmarks or fuzz targets: ${shown}")
endif()
string(REGEX MATCHALL "\n" lines "${commands}")
list(LENGTH lines count)
message(STATUS "velmora-app: ${count} commands")

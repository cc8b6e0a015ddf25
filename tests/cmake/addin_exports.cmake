# libzodo.so's door: its dynamic symbol table defines the twelve entry
# points of entry/exports.h and nothing else (cmake/libzodo.map keeps every
# other symbol local). Each extra symbol, and each missing entry point, is
# named. Included by tests/CMakeLists.txt it registers the test; run with
# -P it is the test.
set(exports
  BuildUserView DisableUserSignature EMHandlerProc ExportSignaturesToFileSystem
  GenerateLocalSignatures GetVersionString IsLoaded LoadIniDetails MainEntryPoint
  RefreshCache RefreshCacheNODB iNotesHTMLPlain)
if(NOT CMAKE_SCRIPT_MODE_FILE)
  add_test(NAME addin_exports
    COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:zodo_addin> -DNM=${CMAKE_NM}
            -P ${CMAKE_CURRENT_LIST_FILE})
  set_tests_properties(addin_exports PROPERTIES LABELS foundation TIMEOUT 60)
  return()
endif()

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} -D --defined-only ${LIBRARY}: exit ${rc}\n${err}")
endif()
# Lines "VALUE TYPE NAME"; a versioned name keeps its "@VERSION".
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(found)
set(faults)
foreach(line ${lines})
  string(REGEX MATCH "[^ ]+$" name "${line}")
  string(REGEX REPLACE "@.*" "" name "${name}")
  list(APPEND found ${name})
  list(FIND exports "${name}" at)
  if(at EQUAL -1)
    list(APPEND faults "exported beyond the entry points: ${line}")
  endif()
endforeach()
foreach(name ${exports})
  list(FIND found "${name}" at)
  if(at EQUAL -1)
    list(APPEND faults "entry point not exported: ${name}")
  endif()
endforeach()
if(faults)
  string(REPLACE ";" "\n" faults "${faults}")
  message(FATAL_ERROR "${LIBRARY}:\n${faults}")
endif()

# The add-in and the platform stand-in meet only in platform/ (and the
# codecs of codec/, which both link): no file of the add-in's folders
# includes anything from notes/, no file of notes/ includes the add-in
# (platform/, the declarations it implements, aside), and codec/ includes
# neither.
# Each offending line is named. The add-in's compiler cannot find notes/
# either (cmake/ZodoAddin.cmake); this check also catches a relative path
# and code that is not compiled. Included by tests/CMakeLists.txt it
# registers the test; run with -P it is the test.
set(addin_folders
  platform base settings directory template filter modifiers reply config mime richtext body
  localsig userview entry)
if(NOT CMAKE_SCRIPT_MODE_FILE)
  add_test(NAME addin_boundary
    COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -P ${CMAKE_CURRENT_LIST_FILE})
  set_tests_properties(addin_boundary PROPERTIES LABELS foundation TIMEOUT 60)
  return()
endif()

set(faults)

# check(folder pattern what): every include line of a source below
# ROOT/folder that matches `pattern` is a fault.
function(check folder pattern what)
  file(GLOB_RECURSE sources
    ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.hpp ${ROOT}/${folder}/*.cpp ${ROOT}/${folder}/*.cc)
  foreach(source ${sources})
    file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${lines})
      if(line MATCHES "${pattern}")
        file(RELATIVE_PATH name ${ROOT} ${source})
        list(APPEND faults "${name}: ${line}  (${what})")
      endif()
    endforeach()
  endforeach()
  set(faults "${faults}" PARENT_SCOPE)
endfunction()

foreach(folder ${addin_folders})
  check(${folder} "[<\"/]notes/" "the add-in includes the platform's inside")
endforeach()
set(inside ${addin_folders})
list(REMOVE_ITEM inside platform)
list(JOIN inside "|" inside_alternatives)
check(notes "[<\"](\\.\\./)*(${inside_alternatives})/" "the platform includes the add-in")
# The codecs are shared by both sides and include neither.
check(codec "[<\"](\\.\\./)*(notes|${inside_alternatives}|platform)/" "the codecs include a side")

if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "includes across the add-in boundary:\n${text}")
endif()

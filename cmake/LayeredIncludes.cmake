# Refuses, at configure time, an include of "folder/..." from the sources of `dir` unless folder
# is `dir`'s own or one of the folders after it. Each library folder states what it may use, so
# an include that goes up a layer breaks the build rather than the layering. Edits of the scanned
# files re-run the check.
function(quillsway_check_includes dir)
  get_filename_component(folder ${dir} NAME)
  set(allowed ${folder} ${ARGN})
  file(GLOB files ${dir}/*.hpp ${dir}/*.cpp)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${files})
  foreach(file IN LISTS files)
    file(STRINGS ${file} includes REGEX "^#include \"[a-z0-9]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([a-z0-9]+)/.*" "\\1" used "${line}")
      if(NOT used IN_LIST allowed)
        list(JOIN allowed ", " names)
        message(FATAL_ERROR "${file}: ${folder}/ may include only ${names}, not ${used}/")
      endif()
    endforeach()
  endforeach()
endfunction()

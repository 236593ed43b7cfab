# STREAMFIT_OBJECTS: the objects of objects.txt (its first word on each
# line that is not a comment), in the order written there.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../objects.txt _streamfit_lines REGEX "^[a-z]")
set(STREAMFIT_OBJECTS)
foreach(_line ${_streamfit_lines})
  string(REGEX MATCH "^[a-z]+" _name "${_line}")
  list(APPEND STREAMFIT_OBJECTS ${_name})
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/../objects.txt)

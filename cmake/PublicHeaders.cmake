# The public headers as applications see them. The version header is
# generated from the project version; it and the hand-written headers are
# staged in ${PROJECT_BINARY_DIR}/include/nuvix15se, the same layout as the
# installed include/nuvix15se, so an application writes
# #include <nuvix15se/Nuvix15SE.h> whether it uses the installed package or
# this project as a subdirectory.
#
# Inside this tree, api/Nuvix15SE.h finds "Nuvix15SEVersion.h" through
# ${NUVIX_GENERATED_DIR}, which every target here has on its include path.
set(NUVIX_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
set(NUVIX_STAGED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)
set(NUVIX_STAGED_HEADER_DIR ${NUVIX_STAGED_INCLUDE_DIR}/nuvix15se)

configure_file(${PROJECT_SOURCE_DIR}/cmake/Nuvix15SEVersion.h.in ${NUVIX_GENERATED_DIR}/Nuvix15SEVersion.h @ONLY)

# The C++ layer (cpp/*.h) is header-only and ships next to Nuvix15SE.h; its
# headers include each other and Nuvix15SE.h with quotes.
file(GLOB NUVIX_LAYER_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cpp/*.h)
set(NUVIX_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/api/Nuvix15SE.h ${NUVIX_GENERATED_DIR}/Nuvix15SEVersion.h
  ${NUVIX_LAYER_HEADERS})

# configure_file copies only what changed (and reconfigures when a source
# header changes); a header that left the tree leaves the stage too.
set(staged_names)
foreach(header ${NUVIX_PUBLIC_HEADERS})
  get_filename_component(header_name ${header} NAME)
  list(APPEND staged_names ${header_name})
  configure_file(${header} ${NUVIX_STAGED_HEADER_DIR}/${header_name} COPYONLY)
endforeach()
file(GLOB staged_files ${NUVIX_STAGED_HEADER_DIR}/*)
foreach(staged ${staged_files})
  get_filename_component(staged_name ${staged} NAME)
  if(NOT staged_name IN_LIST staged_names)
    file(REMOVE ${staged})
  endif()
endforeach()

include("${CMAKE_CURRENT_LIST_DIR}/nuvix15seTargets.cmake")

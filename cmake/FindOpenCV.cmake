# Finds OpenCV from Debian's per-module -dev packages (libopencv-core-dev, -imgproc-dev,
# -imgcodecs-dev): only libopencv-dev, which pulls in every module and its GUI and video
# dependencies, carries OpenCV's own CMake files. Gives OpenCV_FOUND, OpenCV_VERSION,
# OpenCV_INCLUDE_DIRS, OpenCV_LIBS and a target opencv_MODULE for each requested component.
find_path(OpenCV_INCLUDE_DIR opencv2/core/version.hpp PATH_SUFFIXES opencv4)
if(OpenCV_INCLUDE_DIR)
  file(STRINGS ${OpenCV_INCLUDE_DIR}/opencv2/core/version.hpp _opencv_version_lines
       REGEX "#define CV_VERSION_(MAJOR|MINOR|REVISION) ")
  foreach(_part MAJOR MINOR REVISION)
    string(REGEX MATCH "CV_VERSION_${_part} +([0-9]+)" _match "${_opencv_version_lines}")
    set(_opencv_${_part} ${CMAKE_MATCH_1})
  endforeach()
  set(OpenCV_VERSION ${_opencv_MAJOR}.${_opencv_MINOR}.${_opencv_REVISION})
endif()

set(OpenCV_LIBS)
foreach(_component IN LISTS OpenCV_FIND_COMPONENTS)
  find_library(OpenCV_${_component}_LIBRARY opencv_${_component})
  if(OpenCV_${_component}_LIBRARY AND OpenCV_INCLUDE_DIR)
    set(OpenCV_${_component}_FOUND TRUE)
    if(NOT TARGET opencv_${_component})
      add_library(opencv_${_component} UNKNOWN IMPORTED)
      set_target_properties(opencv_${_component} PROPERTIES IMPORTED_LOCATION ${OpenCV_${_component}_LIBRARY}
                            INTERFACE_INCLUDE_DIRECTORIES ${OpenCV_INCLUDE_DIR})
    endif()
    list(APPEND OpenCV_LIBS opencv_${_component})
  endif()
endforeach()
set(OpenCV_INCLUDE_DIRS ${OpenCV_INCLUDE_DIR})

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(OpenCV REQUIRED_VARS OpenCV_INCLUDE_DIR VERSION_VAR OpenCV_VERSION HANDLE_COMPONENTS)
mark_as_advanced(OpenCV_INCLUDE_DIR)

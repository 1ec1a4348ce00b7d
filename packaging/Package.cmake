# The Debian package (`make package` / cpack): the install rules above, nothing else.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumeron)
set(CPACK_PACKAGE_VENDOR "The Lumeron developers")
set(CPACK_PACKAGE_CONTACT ${LUMERON_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "cut a foreground object out of the frames of a video")
set(CPACK_PACKAGE_DESCRIPTION
"Lumeron separates a foreground object from the background in the frames of a
video stored as a numbered sequence of image files. The user paints a few
strokes (foreground, background, hard and soft boundary, eraser) and presses
Segment; Lumeron computes an alpha map, a hard mask and the cut-out, by random
walks or GrabCut refined by an active contour.

The package holds the desktop program (lumeron), the batch command
(lumeron-cli), their manual pages and a sample sequence.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The runtime dependencies are those of the libraries the programs link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# OpenCV's image codecs and windows are not linked but opened at run time, for the
# image formats the programs do not decode themselves: recommend their packages.
set(lumeron_recommends "")
foreach(module imgcodecs highgui)
  get_target_property(soname opencv_${module} IMPORTED_SONAME_RELEASE)
  if(soname MATCHES "^libopencv_([a-z0-9]+)\\.so\\.([0-9]+)$")
    list(APPEND lumeron_recommends "libopencv-${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
  endif()
endforeach()
list(JOIN lumeron_recommends ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS)
# The optical flow that carries a cut to the next frame is opened at run time too,
# but without it propagation cannot run: a dependency, added to those found above.
get_target_property(soname opencv_video IMPORTED_SONAME_RELEASE)
if(soname MATCHES "^libopencv_([a-z0-9]+)\\.so\\.([0-9]+)$")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libopencv-${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)

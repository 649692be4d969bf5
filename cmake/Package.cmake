# The Debian package, made by CPack's DEB generator: `make deb`, or `cpack -G DEB` in a build
# configured with -DVASKARO_LAYOUT=debian -DCMAKE_INSTALL_PREFIX=/usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vaskaro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "Vaskaro developers <${VASKARO_FEEDBACK_ADDRESS}>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Vaskaro developers <${VASKARO_FEEDBACK_ADDRESS}>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# vaskaro-replay --video and --gif run ffmpeg.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS ffmpeg)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "worm game on a 320 x 200 VGA field")
# The synopsis is the summary above; CPack indents these lines and marks the empty one.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Steer a worm that crawls one pixel a frame round a walled field. Running
into the bonus picture scores a point and makes the worm longer; the game
ends at the wall or the worm's own body. A good score goes into the TOP 10
table. The texts are in Finnish.

The game runs on a small emulated PC in an SDL2 window, with a gamepad or
the keyboard.")
# Directories the package shares with the system are not its own.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

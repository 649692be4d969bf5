# The Debian package, made by CPack's DEB generator: `make deb`, or `cpack -G DEB` in a build
# configured with -DVASKARO_LAYOUT=debian -DCMAKE_INSTALL_PREFIX=/usr.
# Two packages: vaskaro (the game) and, when the board is built, vaskaro-board.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vaskaro)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL game)
set(CPACK_DEBIAN_GAME_PACKAGE_NAME vaskaro)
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
set(CPACK_DEBIAN_GAME_PACKAGE_SUGGESTS ffmpeg)
# Each package's description: its synopsis on the first line (CPack adds no summary of its own
# when none is set), then the text, whose lines CPack indents, marking the empty one.
set(CPACK_DEBIAN_GAME_DESCRIPTION "worm game on a 320 x 200 VGA field
Steer a worm that crawls one pixel a frame round a walled field. Running
into the bonus picture scores a point and makes the worm longer; the game
ends at the wall or the worm's own body. A good score goes into the TOP 10
table. The texts are in Finnish.

The game runs on a small emulated PC in an SDL2 window, with a gamepad or
the keyboard.")
if(TARGET vaskaro-board)
  list(APPEND CPACK_COMPONENTS_ALL board)
  set(CPACK_DEBIAN_BOARD_PACKAGE_NAME vaskaro-board)
  # It plays recordings back with the game's own vaskaro-replay and data files.
  set(CPACK_DEBIAN_BOARD_PACKAGE_DEPENDS "vaskaro (= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})")
  set(CPACK_DEBIAN_BOARD_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_BOARD_DESCRIPTION "world TOP 100 server for vaskaro that trusts only replays
The board takes a score of vaskaro only as a recording of the session,
plays the recording back itself with the game's own player, headless and
within limits, and enters the entries its own playback saved. It serves
the game page, the board and its API from one address, gives sessions
whose start time places every picture, and keeps every recording once.
It runs as a systemd service with its store in SQLite.")
endif()
# Directories the package shares with the system are not its own.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

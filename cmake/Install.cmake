# Installation: the program in libexec, a launcher in bin that runs the game in the user's own
# game directory, the data files in share/games/vaskaro (never in share/vaskaro, which is the
# game directory itself with a prefix of ~/.local), a desktop entry and its icons, the man
# pages and the AppStream metainfo. VASKARO_LAYOUT=debian takes Debian's places for games
# instead (games/ for the launcher, lib/games/vaskaro for the program) and adds what a Debian
# package carries: the copyright file and the Debian changelog; cmake/Package.cmake makes the
# .deb.
include(GNUInstallDirs)
set(VASKARO_LAYOUT plain CACHE STRING "Install layout: plain or debian")
# The game is one component; the world board (below) another, a package of its own.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME game)

get_directory_property(vaskaro_data_files DIRECTORY ${PROJECT_SOURCE_DIR}/assets DEFINITION VASKARO_DATA_FILES)
if(NOT vaskaro_data_files)
  set(vaskaro_data_files VASKARO.PAL tolpi1.PCX tolpi2.pcx tolpi3.pcx)
endif()

set(vaskaro_data_dir ${CMAKE_INSTALL_DATADIR}/games/vaskaro)
if(VASKARO_LAYOUT STREQUAL "debian")
  set(vaskaro_bin_dir games)
  set(vaskaro_program_dir lib/games/vaskaro)
  set(vaskaro_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/vaskaro)
else()
  set(vaskaro_bin_dir ${CMAKE_INSTALL_BINDIR})
  set(vaskaro_program_dir ${CMAKE_INSTALL_LIBEXECDIR}/vaskaro)
  set(vaskaro_doc_dir ${CMAKE_INSTALL_DOCDIR})
endif()

install(TARGETS vaskaro RUNTIME DESTINATION ${vaskaro_program_dir})
# The window host, which the programs load from beside the program (a module, not executable).
if(TARGET vaskaro_window)
  install(TARGETS vaskaro_window LIBRARY DESTINATION ${vaskaro_program_dir}
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(RELATIVE_PATH vaskaro_bin_to_module /prefix/${vaskaro_bin_dir} /prefix/${vaskaro_program_dir})
  target_compile_definitions(hosts_select PRIVATE VASKARO_MODULE_DIR_FROM_BIN="${vaskaro_bin_to_module}")
endif()
# Recordings played back, checked or made into videos; beside the launcher, it finds the data
# in share/games/vaskaro, and the window host in the program's directory.
if(TARGET vaskaro-replay)
  install(TARGETS vaskaro-replay RUNTIME DESTINATION ${vaskaro_bin_dir})
endif()
foreach(data ${vaskaro_data_files})
  install(FILES ${VASKARO_GAME_DIR}/${data} DESTINATION ${vaskaro_data_dir} OPTIONAL)
endforeach()

# The launcher finds the program and the data relative to itself, so any prefix works.
file(RELATIVE_PATH VASKARO_BIN_TO_PROGRAM /prefix/${vaskaro_bin_dir} /prefix/${vaskaro_program_dir}/vaskaro)
file(RELATIVE_PATH VASKARO_BIN_TO_DATA /prefix/${vaskaro_bin_dir} /prefix/${vaskaro_data_dir})
list(JOIN vaskaro_data_files " " VASKARO_DATA_LIST)
configure_file(${PROJECT_SOURCE_DIR}/packaging/vaskaro.in ${CMAKE_BINARY_DIR}/packaging/vaskaro @ONLY)
install(PROGRAMS ${CMAKE_BINARY_DIR}/packaging/vaskaro DESTINATION ${vaskaro_bin_dir})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/vaskaro.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The icon the asset tool draws, in the hicolor theme's sizes.
get_directory_property(vaskaro_icon_sizes DIRECTORY ${PROJECT_SOURCE_DIR}/assets DEFINITION VASKARO_ICON_SIZES)
foreach(size ${vaskaro_icon_sizes})
  install(FILES ${VASKARO_ICON_DIR}/${size}x${size}/apps/vaskaro.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${vaskaro_doc_dir})

install(FILES ${PROJECT_SOURCE_DIR}/packaging/org.example.vaskaro.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The man pages (and Debian's changelog) compressed as Debian has them: gzip -9, no name or time.
find_program(VASKARO_GZIP gzip REQUIRED)
foreach(pair "vaskaro.6|man6" "vaskaro-replay.6|man6" "changelog.Debian|doc")
  string(REPLACE "|" ";" pair ${pair})
  list(GET pair 0 name)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/${name}.gz
    COMMAND ${VASKARO_GZIP} -9nc ${PROJECT_SOURCE_DIR}/packaging/debian/${name} > ${CMAKE_BINARY_DIR}/packaging/${name}.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/${name}
    VERBATIM)
  list(APPEND vaskaro_gzipped ${CMAKE_BINARY_DIR}/packaging/${name}.gz)
endforeach()
add_custom_target(vaskaro_packaging_docs ALL DEPENDS ${vaskaro_gzipped})
install(FILES ${CMAKE_BINARY_DIR}/packaging/vaskaro.6.gz ${CMAKE_BINARY_DIR}/packaging/vaskaro-replay.6.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)

# The world board: vaskaro-board (it plays recordings with the game's vaskaro-replay), its
# systemd units (one process on SQLite; serve nodes and workers on PostgreSQL) and the nginx
# site for many players, its man page, and the game page it serves, from a browser build
# given as VASKARO_BOARD_WEB_DIR (its web/ folder).
set(VASKARO_BOARD_WEB_DIR "" CACHE PATH "The browser build's page for the board to serve (empty: none)")
if(TARGET vaskaro-board)
  install(TARGETS vaskaro-board RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT board)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/vaskaro-board.service ${PROJECT_SOURCE_DIR}/packaging/vaskaro-board-serve@.service
                ${PROJECT_SOURCE_DIR}/packaging/vaskaro-board-worker@.service
          DESTINATION lib/systemd/system COMPONENT board)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/nginx/vaskaro-board.conf DESTINATION ${CMAKE_INSTALL_DATADIR}/vaskaro-board/nginx
          COMPONENT board)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/vaskaro-board.8.gz
    COMMAND ${VASKARO_GZIP} -9nc ${PROJECT_SOURCE_DIR}/packaging/debian/vaskaro-board.8 > ${CMAKE_BINARY_DIR}/packaging/vaskaro-board.8.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/vaskaro-board.8
    VERBATIM)
  add_custom_target(vaskaro_board_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/vaskaro-board.8.gz)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/vaskaro-board.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT board)
  # The page is every file of its folder (its service worker lists them all).
  if(VASKARO_BOARD_WEB_DIR)
    install(DIRECTORY ${VASKARO_BOARD_WEB_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/vaskaro-board/web COMPONENT board)
  endif()
endif()

if(VASKARO_LAYOUT STREQUAL "debian")
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright DESTINATION ${vaskaro_doc_dir})
  install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz DESTINATION ${vaskaro_doc_dir})
  if(TARGET vaskaro-board)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vaskaro-board COMPONENT board)
  endif()
  include(${PROJECT_SOURCE_DIR}/cmake/Package.cmake)
endif()

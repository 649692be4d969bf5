# Installation: the program in libexec, a launcher in bin that runs the game in the user's own
# game directory, the data files in share/games/vaskaro (never in share/vaskaro, which is the
# game directory itself with a prefix of ~/.local), a desktop entry and its icons, the man
# pages and the AppStream metainfo. VASKARO_LAYOUT=debian takes Debian's places for games
# instead (games/ for the launcher, lib/games/vaskaro for the program) and adds what a Debian
# package carries: the copyright file and the Debian changelog; cmake/Package.cmake makes the
# .deb.
include(GNUInstallDirs)
set(VASKARO_LAYOUT plain CACHE STRING "Install layout: plain or debian")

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
# Recordings played back, checked or made into videos; beside the launcher, it finds the data
# in share/games/vaskaro.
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

if(VASKARO_LAYOUT STREQUAL "debian")
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright DESTINATION ${vaskaro_doc_dir})
  install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz DESTINATION ${vaskaro_doc_dir})
  include(${PROJECT_SOURCE_DIR}/cmake/Package.cmake)
endif()

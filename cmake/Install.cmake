# Installation: the program in libexec, its data files in share/vaskaro, a launcher in bin
# that runs the game in the user's own game directory, and a desktop entry.
include(GNUInstallDirs)

get_directory_property(vaskaro_data_files DIRECTORY ${PROJECT_SOURCE_DIR}/assets DEFINITION VASKARO_DATA_FILES)
if(NOT vaskaro_data_files)
  set(vaskaro_data_files VASKARO.PAL tolpi1.PCX tolpi2.pcx tolpi3.pcx)
endif()

set(vaskaro_program_dir ${CMAKE_INSTALL_LIBEXECDIR}/vaskaro)
set(vaskaro_data_dir ${CMAKE_INSTALL_DATADIR}/vaskaro)

install(TARGETS vaskaro RUNTIME DESTINATION ${vaskaro_program_dir})
# Recordings played back, checked or made into videos; finds the data in share/vaskaro.
if(TARGET vaskaro-replay)
  install(TARGETS vaskaro-replay RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
foreach(data ${vaskaro_data_files})
  install(FILES ${VASKARO_GAME_DIR}/${data} DESTINATION ${vaskaro_data_dir} OPTIONAL)
endforeach()

# The launcher finds the program and the data relative to itself, so any prefix works.
file(RELATIVE_PATH VASKARO_BIN_TO_PROGRAM /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${vaskaro_program_dir}/vaskaro)
file(RELATIVE_PATH VASKARO_BIN_TO_DATA /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${vaskaro_data_dir})
list(JOIN vaskaro_data_files " " VASKARO_DATA_LIST)
configure_file(${PROJECT_SOURCE_DIR}/packaging/vaskaro.in ${CMAKE_BINARY_DIR}/packaging/vaskaro @ONLY)
install(PROGRAMS ${CMAKE_BINARY_DIR}/packaging/vaskaro DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/vaskaro.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The browser build's programs, from the same objects as the desktop program:
#   web/vaskaro.js (+ .wasm)  the page's program, with the data files built in, beside the page
#                             (target web_page: the page's files and its service worker)
#   game/vaskaro-headless.js  the headless host under Node, on the real files of its directory,
#                             started by game/vaskaro like the desktop program
set(web_dir ${CMAKE_BINARY_DIR}/web)
set(web_src ${PROJECT_SOURCE_DIR}/hosts/web)
file(MAKE_DIRECTORY ${web_dir})

# The data files the page's program starts with, and a freshly reset score file.
set(web_assets ${CMAKE_BINARY_DIR}/web-assets)
file(MAKE_DIRECTORY ${web_assets})
set(embed "")
file(GLOB data_files RELATIVE ${PROJECT_SOURCE_DIR}/assets/data CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/assets/data/*)
foreach(data ${data_files})
  configure_file(${PROJECT_SOURCE_DIR}/assets/data/${data} ${web_assets}/${data} COPYONLY)
  list(APPEND embed "SHELL:--embed-file ${web_assets}/${data}@/assets/${data}")
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -DSCORE_FILE=${web_assets}/vaskaro.dat
                -P ${PROJECT_SOURCE_DIR}/cmake/ResetScoreFile.cmake)
list(APPEND embed "SHELL:--embed-file ${web_assets}/vaskaro.dat@/assets/vaskaro.dat")

set(common_link -sEXIT_RUNTIME=1 -sALLOW_MEMORY_GROWTH=0 -sINITIAL_MEMORY=33554432)
# Asyncify lets the machine's waits give the page its turn. Node runs the headless host,
# which never waits, on the real files.
target_link_options(vaskaro PRIVATE ${common_link} -sASYNCIFY -sASYNCIFY_IMPORTS=vaskaro_web_sleep,vaskaro_web_take_lock,vaskaro_web_give_lock -sEXPORTED_RUNTIME_METHODS=FS,ENV,allocateUTF8 ${embed} -sENVIRONMENT=web
    "SHELL:--pre-js ${web_src}/files.js")
set_target_properties(vaskaro PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${web_dir} SUFFIX .js
    LINK_DEPENDS "${web_src}/files.js;${web_src}/library.js")

add_executable(vaskaro_headless ${PROJECT_SOURCE_DIR}/game/main.cpp)
target_link_libraries(vaskaro_headless PRIVATE game hosts_select vaskaro_warnings)
target_link_options(vaskaro_headless PRIVATE ${common_link} -sNODERAWFS=1 -sENVIRONMENT=node
    "SHELL:--pre-js ${web_src}/node.js")
set_target_properties(vaskaro_headless PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VASKARO_GAME_DIR}
    OUTPUT_NAME vaskaro-headless SUFFIX .js LINK_DEPENDS "${web_src}/node.js;${web_src}/library.js")
# game/vaskaro starts it as the desktop program is started, so scripts run either alike.
file(CONFIGURE OUTPUT ${VASKARO_GAME_DIR}/vaskaro CONTENT
     "#!/bin/sh\nexec node --no-experimental-fetch '${VASKARO_GAME_DIR}/vaskaro-headless.js' \"$@\"\n")
file(CHMOD ${VASKARO_GAME_DIR}/vaskaro PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
     GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The page itself: a static set of files in one folder, any server can serve it. The service
# worker lists every file of the folder and is versioned by their contents (precache.cmake).
# board.js: the page's part for the world TOP 100; replay.js: the board's recording page.
set(page_files index.html page.js vaskaro.css board.js replay.js vaskaro.webmanifest favicon.ico icon-180.png icon-192.png
    icon-512.png)
set(page_outputs "")
foreach(page ${page_files})
  add_custom_command(OUTPUT ${web_dir}/${page}
                     COMMAND ${CMAKE_COMMAND} -E copy ${web_src}/page/${page} ${web_dir}/${page}
                     DEPENDS ${web_src}/page/${page} VERBATIM)
  list(APPEND page_outputs ${web_dir}/${page})
endforeach()
add_custom_command(OUTPUT ${web_dir}/sw.js
                   COMMAND ${CMAKE_COMMAND} -DDIR=${web_dir} -DTEMPLATE=${web_src}/page/sw.js -P ${web_src}/precache.cmake
                   DEPENDS vaskaro ${page_outputs} ${web_src}/page/sw.js ${web_src}/precache.cmake VERBATIM)
add_custom_target(web_page ALL DEPENDS ${web_dir}/sw.js)

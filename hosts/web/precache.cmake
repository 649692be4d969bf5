# Writes DIR/sw.js from the service worker TEMPLATE: the list of every file of the page in DIR
# and a version made from their contents, so that any changed file makes a new worker.
#   cmake -DDIR=... -DTEMPLATE=.../sw.js -P precache.cmake
file(GLOB names RELATIVE ${DIR} LIST_DIRECTORIES false ${DIR}/*)
list(REMOVE_ITEM names sw.js)
list(SORT names)
set(contents "")
set(FILES "")
foreach(name ${names})
  file(SHA256 ${DIR}/${name} sha)
  string(APPEND contents "${name} ${sha}\n")
  if(FILES)
    string(APPEND FILES ", ")
  endif()
  string(APPEND FILES "'${name}'")
endforeach()
string(SHA256 sha "${contents}")
string(SUBSTRING ${sha} 0 16 VERSION)
configure_file(${TEMPLATE} ${DIR}/sw.js @ONLY)

# Writes a C++ source that holds text files as string views, for a program that must carry
# them (the board's migrations and page files):
#   cmake -DOUTPUT=file.cpp -DFUNCTION=Name -DHEADER=dir/x.h -DNAMESPACE=ns -DFILES="a;b" -P EmbedText.cmake
# defines `std::span<const EmbeddedFile> ns::Name()`, the files in the order given.
set(text "// Made by cmake/EmbedText.cmake; do not edit.\n#include \"${HEADER}\"\n\nnamespace ${NAMESPACE} {\n\n")
string(APPEND text "std::span<const EmbeddedFile> ${FUNCTION}() {\n  static const EmbeddedFile files[] = {\n")
foreach(file ${FILES})
  file(READ ${file} content)
  if(content MATCHES "\\)vaskaro_embedded\"")
    message(FATAL_ERROR "${file} holds the embedding's delimiter")
  endif()
  get_filename_component(name ${file} NAME)
  string(APPEND text "      {\"${name}\", R\"vaskaro_embedded(${content})vaskaro_embedded\"},\n")
endforeach()
string(APPEND text "  };\n  return files;\n}\n\n}  // namespace ${NAMESPACE}\n")
file(WRITE ${OUTPUT}.new "${text}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)

# vaskaro_test_suite(NAME LIB...): every *_test.cpp of the calling folder as one GoogleTest
# program linked with the given libraries, its tests registered with CTest.
function(vaskaro_test_suite name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARGN} test_support vaskaro_warnings)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()

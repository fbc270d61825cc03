include(GoogleTest)

# vantrix_add_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [QT_MAIN])
# One GoogleTest program per test folder; each case becomes a CTest test. QT_MAIN runs the cases
# inside a QCoreApplication (the engine's relays need a GUI thread with an event loop).
function(vantrix_add_test name)
  cmake_parse_arguments(ARG "QT_MAIN" "" "SOURCES;LIBS" ${ARGN})
  if(ARG_QT_MAIN)
    add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/common/QtTestMain.cpp)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
  else()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VANTRIX_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

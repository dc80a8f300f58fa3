# Warnings for our own code.
function(qv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  # GCC 12 at -O3 reports std::string's own copies in operator+ as overlapping (a known false positive of
  # its -Wrestrict); without this a Release build stops on library code.
  target_compile_options(${target} PRIVATE
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
endfunction()

# What every GoogleTest program gets. Each test case runs in a process of its own, so a program's start is
# paid once per case (some 2,400 a run): linked without position independence, the app's test program starts
# in about half the processor time under the sanitizers (0.75 against 0.42 s). Its own files are compiled at
# -O1 in the optimized builds, about a sixth faster to build; the libraries it tests keep the build's level.
# The programs shipped keep the distribution's position-independent build (qv_harden).
function(qv_test_program target)
  if(NOT QV_TSAN)  # ThreadSanitizer's memory layout is made for position-independent programs
    target_link_options(${target} PRIVATE -no-pie)
  endif()
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-O1>)
endfunction()

# One GoogleTest executable from the *_test.cpp files of a folder.
function(qv_test_dir name dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  qv_warnings(${name})
  qv_test_program(${name})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES TIMEOUT 300)
endfunction()

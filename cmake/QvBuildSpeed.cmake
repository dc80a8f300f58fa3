# Build-time settings that change how long a build takes, not what it makes.
#
# QV_FAST_LINK: link with lld when the machine has it. The test binaries are large (Qt, gtest, debug info):
# lld links app_tests in about 40 % of the CPU time GNU ld takes, and a third of its wall time.
# QV_LINE_TABLES_ONLY: debug info cut to line tables (-g1). Objects shrink about four-fold and compile
# faster; sanitizer reports and backtraces keep their file:line, only variables and types are gone from the
# debugger. The CI turns it on (scripts/test); a build for debugging leaves it off.
option(QV_FAST_LINK "Link with lld when it is installed" ON)
option(QV_LINE_TABLES_ONLY "Debug info limited to line tables (-g1) in every configuration" OFF)

if(QV_FAST_LINK)
  find_program(QV_LLD ld.lld)
  if(QV_LLD)
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_LINK_OPTIONS -fuse-ld=lld)
    check_cxx_source_compiles("int main() { return 0; }" QV_LLD_WORKS)
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    if(QV_LLD_WORKS)
      add_link_options(-fuse-ld=lld)
    endif()
  endif()
endif()

if(QV_LINE_TABLES_ONLY)
  foreach(lang C CXX)
    foreach(config DEBUG RELWITHDEBINFO)
      string(REGEX REPLACE "(^| )-g( |$)" "\\1-g1\\2" CMAKE_${lang}_FLAGS_${config} "${CMAKE_${lang}_FLAGS_${config}}")
    endforeach()
  endforeach()
endif()

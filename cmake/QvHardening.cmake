# The distribution's hardening flags (dpkg-buildflags with every hardening feature: fortified functions,
# stack protector, format checks, relro and immediate binding) on the code the Debian package carries: the
# libraries of sdk/, framework/ and app/ and the programs linked from them, in the optimised builds the package
# is made from. Debug and the sanitizer and fuzzing builds go without; so do the test programs' own sources.
# Only the hardening part of dpkg's flags is taken: the build type keeps its own -O and -g.
option(QV_HARDENING "Build the package's code with dpkg-buildflags' hardening flags" ON)
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
set(qv_hardening_compile)
set(qv_hardening_link)
if(QV_HARDENING AND DPKG_BUILDFLAGS AND NOT QV_SANITIZE AND NOT QV_TSAN AND NOT QV_FUZZ
   AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            ${DPKG_BUILDFLAGS} --get ${kind}
                    OUTPUT_VARIABLE qv_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE)
    separate_arguments(qv_${kind} UNIX_COMMAND "${qv_${kind}}")
  endforeach()
  foreach(flag IN LISTS qv_CPPFLAGS qv_CXXFLAGS)
    if(flag MATCHES "^-D_FORTIFY_SOURCE|^-fstack-|^-fcf-protection|^-Wformat|^-Werror=format")
      list(APPEND qv_hardening_compile ${flag})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES qv_hardening_compile)
  set(qv_hardening_link ${qv_LDFLAGS})
  message(STATUS "Hardening: ${qv_hardening_compile} ${qv_hardening_link}")
endif()

# Applies the flags to every library made under the folders given (and their subfolders), and to the
# programs named after PROGRAMS.
function(qv_harden)
  cmake_parse_arguments(arg "" "" "DIRS;PROGRAMS" ${ARGN})
  if(NOT qv_hardening_compile AND NOT qv_hardening_link)
    return()
  endif()
  set(dirs ${arg_DIRS})
  set(targets)
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(here DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS here)
      get_target_property(type ${t} TYPE)
      if(type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY)$")
        list(APPEND targets ${t})
      endif()
    endforeach()
    get_property(below DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${below})
  endwhile()
  foreach(t IN LISTS targets arg_PROGRAMS)
    # First among its options, where a folder-wide option would stand.
    target_compile_options(${t} BEFORE PRIVATE ${qv_hardening_compile})
  endforeach()
  foreach(t IN LISTS arg_PROGRAMS)
    target_link_options(${t} PRIVATE ${qv_hardening_link})
  endforeach()
endfunction()

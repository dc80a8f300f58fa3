# The Debian package of the program (cpack -G DEB, or scripts/package): the install rules' files under /usr
# (the binary, the desktop entry, the icons, the manual page, the copyright and change log), stripped, with
# the runtime dependencies dpkg-shlibdeps finds for the binary and the plugins the program loads at run time
# (libVLC's decoders and X output, the secret store's libsecret). The translations are compiled into the
# binary's resources.
set(CPACK_PACKAGE_NAME tessera)
# The program's own version (what --version says), where its header names it.
set(CPACK_PACKAGE_VERSION 1.0.0)
if(EXISTS ${PROJECT_SOURCE_DIR}/app/shell/TesseraVersion.h)
  file(STRINGS ${PROJECT_SOURCE_DIR}/app/shell/TesseraVersion.h qv_version_line REGEX "kVersion\\[\\] = \"")
  if(qv_version_line MATCHES "\"([0-9][0-9.]*)\"")
    set(CPACK_PACKAGE_VERSION ${CMAKE_MATCH_1})
  endif()
endif()
set(CPACK_PACKAGE_VENDOR "Tessera developers")
set(CPACK_PACKAGE_CONTACT "Tessera developers <tessera@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client for home NAS devices")
set(CPACK_PACKAGE_DESCRIPTION
    "Tessera signs in to the NAS account, lists the devices bound to it and\n"
    "connects to one over the local network or through a peer-to-peer tunnel:\n"
    "browse and search the device, upload and download through a queue that\n"
    "survives restarts, share links, the recycle bin, the password-locked hidden\n"
    "space, and photos, music and video from the device.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                               WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "vlc-plugin-base, vlc-plugin-video-output, libsecret-1-0, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)

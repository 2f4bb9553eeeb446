# What a release installs beside the programs, and the packages CPack makes
# of it: on Linux a Debian package (cpack -G DEB) and the source archive
# (cpack --config CPackSourceConfig.cmake); on Windows a zip (cpack -G ZIP).
set(TESSVANE_MAN_PAGES ${CMAKE_CURRENT_SOURCE_DIR}/doc/tessvane.1 ${CMAKE_CURRENT_SOURCE_DIR}/doc/tessvane-unglue.1)

if(WIN32)
  # Windows: the programs, the texts, and the man pages as plain text.
  find_program(TESSVANE_GROFF groff REQUIRED)
  set(text_pages)
  foreach(page ${TESSVANE_MAN_PAGES})
    get_filename_component(name ${page} NAME_WE)
    set(text ${CMAKE_CURRENT_BINARY_DIR}/${name}.txt)
    add_custom_command(OUTPUT ${text}
      COMMAND ${TESSVANE_GROFF} -man -Tascii -P-cbou ${page} > ${text}
      DEPENDS ${page} VERBATIM)
    list(APPEND text_pages ${text})
  endforeach()
  add_custom_target(text_pages ALL DEPENDS ${text_pages})
  install(FILES README.md LICENSE CHANGELOG.md ${text_pages} DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tessvane-${PROJECT_VERSION}-windows-i686)
else()
  # The man pages compressed as Debian's policy wants them: gzip -9n, so
  # that the package does not change with the build's time.
  find_program(TESSVANE_GZIP gzip REQUIRED)
  set(compressed_pages)
  foreach(page ${TESSVANE_MAN_PAGES})
    get_filename_component(name ${page} NAME)
    set(compressed ${CMAKE_CURRENT_BINARY_DIR}/man/${name}.gz)
    add_custom_command(OUTPUT ${compressed}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
      COMMAND ${TESSVANE_GZIP} -9n -c ${page} > ${compressed}
      DEPENDS ${page} VERBATIM)
    list(APPEND compressed_pages ${compressed})
  endforeach()
  # The package's change log, in Debian's form, from the release's date.
  set(TESSVANE_RELEASE_DATE "Mon, 21 Dec 2026 00:00:00 +0000")
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/changelog.Debian.in ${CMAKE_CURRENT_BINARY_DIR}/changelog @ONLY)
  set(debian_changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
  add_custom_command(OUTPUT ${debian_changelog}
    COMMAND ${TESSVANE_GZIP} -9n -c ${CMAKE_CURRENT_BINARY_DIR}/changelog > ${debian_changelog}
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog VERBATIM)
  add_custom_target(release_texts ALL DEPENDS ${compressed_pages} ${debian_changelog})
  install(FILES ${compressed_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES completion/tessvane-unglue DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  install(FILES ${debian_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
  install(FILES README.md CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The programs are linked statically on purpose (see the README's speed
  # figures); lintian is told so.
  install(FILES cmake/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME tessvane)

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Tessvane authors <tessvane@users.noreply.codeberg.org>")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
  # The completion in share/bash-completion is read only where that is installed.
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
  # Only the Debian package goes to /usr; the source archive keeps its root.
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/cmake/cpack-per-generator.cmake)
  set(CPACK_STRIP_FILES ON)
endif()

set(CPACK_PACKAGE_NAME tessvane)
set(CPACK_PACKAGE_VENDOR "the Tessvane authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "glue resource files into one volume and four directory files")
# One paragraph: the Debian generator indents each line after the first
# itself.
set(CPACK_PACKAGE_DESCRIPTION "tessvane packs a folder of resource files (SOUND.n, PICTURE.n, VIEW.n,
LOGIC.n) into one volume file, VOL.0, and four directory files, exact to
the byte, replacing all five together or none of them. tessvane-unglue
lists, tests, compares and extracts a packed set.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)

# The source archive: what git holds, nothing built.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME tessvane-${PROJECT_VERSION})
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/_CPack_Packages/" "\\\\.deb$" "\\\\.tar\\\\.gz$" "\\\\.zip$")
include(CPack)

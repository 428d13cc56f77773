# What `cmake --install` puts where (and so `make install` and the Debian
# package of `make package`). Included from the top CMakeLists.txt after the
# programs' own directories, so their targets exist.

# The programs a user runs, each with its manual page. The benchmark driver
# and the word-list generator stay in the build folder.
set(tarvik_programs tarvik-cli eolfix rowtally lexsplit uniqfold)
if(TARVIK_BUILD_GUI)
  list(APPEND tarvik_programs tarvik)
endif()
install(TARGETS ${tarvik_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual pages and the metainfo carry the version and its date. The
# pages are installed compressed, as man reads them and Debian wants them;
# gzip -n leaves out the name and time, so a rebuild gives the same bytes.
find_program(TARVIK_GZIP gzip REQUIRED)
set(tarvik_compressed)
foreach(program ${tarvik_programs})
  configure_file(${PROJECT_SOURCE_DIR}/man/${program}.1.in ${PROJECT_BINARY_DIR}/man/${program}.1 @ONLY)
  list(APPEND tarvik_compressed ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
  install(FILES ${PROJECT_BINARY_DIR}/man/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
# The package's changelog, kept by hand beside these rules.
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog ${PROJECT_BINARY_DIR}/packaging/changelog COPYONLY)
list(APPEND tarvik_compressed ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
foreach(compressed ${tarvik_compressed})
  string(REGEX REPLACE "\\.gz$" "" plain ${compressed})
  add_custom_command(OUTPUT ${compressed} COMMAND ${TARVIK_GZIP} -9nkf ${plain} DEPENDS ${plain} VERBATIM)
endforeach()
add_custom_target(tarvik_compressed ALL DEPENDS ${tarvik_compressed})

# Tab completion of tarvik-cli in bash, loaded by bash-completion on first use.
install(FILES ${PROJECT_SOURCE_DIR}/cli/tarvik-cli.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tarvik-cli)

# The menu entry, the icons and the software-centre description of the window.
if(TARVIK_BUILD_GUI)
  install(FILES ${PROJECT_SOURCE_DIR}/data/tarvik.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
          RENAME ${TARVIK_APP_ID}.desktop)
  foreach(size 16 32 48 64 128 256)
    install(FILES ${PROJECT_SOURCE_DIR}/data/icons/${size}x${size}/tarvik.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/data/icons/tarvik.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  list(TRANSFORM tarvik_programs PREPEND "    <binary>" OUTPUT_VARIABLE TARVIK_PROVIDES)
  list(TRANSFORM TARVIK_PROVIDES APPEND "</binary>")
  list(JOIN TARVIK_PROVIDES "\n" TARVIK_PROVIDES)
  configure_file(${PROJECT_SOURCE_DIR}/data/tarvik.metainfo.xml.in ${PROJECT_BINARY_DIR}/data/tarvik.metainfo.xml @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/data/tarvik.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
          RENAME ${TARVIK_APP_ID}.metainfo.xml)
endif()

# The README, with the screenshot it shows, the changelog and the copyright
# in Debian's machine-readable form.
set(tarvik_doc ${CMAKE_INSTALL_DATADIR}/doc/tarvik)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${tarvik_doc})
install(FILES ${PROJECT_SOURCE_DIR}/docs/tarvik.png DESTINATION ${tarvik_doc}/docs)
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${PROJECT_BINARY_DIR}/packaging/copyright @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright DESTINATION ${tarvik_doc})
# The tags lintian gives the package that do not apply, each with the reason.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME tarvik)

# The Debian package: `make package` gives build/tarvik_<version>_<arch>.deb,
# with its dependencies found from the binaries by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvik)
set(CPACK_PACKAGE_VENDOR "Tarvik")
set(CPACK_PACKAGE_CONTACT "${TARVIK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sort, shuffle, de-duplicate and split large word lists")
# CPack puts the summary on the first line and this below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Tarvik is a word-list tool for people who keep large word lists: spelling
dictionaries, password-audit lists, vocabularies. It sorts, shuffles,
de-duplicates, subtracts, counts and splits such lists, several times
faster than the usual pipeline of sort, uniq and shuf.
.
The package holds the window program tarvik, tarvik-cli with the same
nine methods for shells and scripts, and the console tools eolfix,
rowtally, lexsplit and uniqfold.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARVIK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TARVIK_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

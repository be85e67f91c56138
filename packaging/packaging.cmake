# Desktop integration (menu entry, icons) and the Debian package: `cpack` in a build directory
# writes portaudio-diagnostics_<version>-1_<arch>.deb and its -dbgsym .ddeb. Included from the
# top-level CMakeLists. check-deb.sh (a CTest test) checks the package without installing it,
# check-deb-fresh.sh installs it on a fresh Debian made for the purpose.

include(GNUInstallDirs)
set(PADIAG_APP_ID portaudio-diagnostics)
set(PADIAG_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})

install(FILES ${PADIAG_PACKAGING_DIR}/${PADIAG_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The PNGs are rendered from the SVG by icons/render.sh and committed, so building needs no
# SVG rasteriser.
foreach(size 16 32 48 64 128 256)
    install(FILES ${PADIAG_PACKAGING_DIR}/icons/${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${PADIAG_APP_ID}.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/app/icon/mainicon.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${PADIAG_APP_ID}.svg)
# bash-completion loads a command's completion from this folder the first time it is completed;
# the file is sourced, not run, so it stays not executable.
install(FILES ${PADIAG_PACKAGING_DIR}/bash-completion/${PADIAG_APP_ID}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
# The software centres' entry for the desktop entry above.
install(FILES ${PADIAG_PACKAGING_DIR}/example.c_seed_22dfddb8.portaudio_diagnostics.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Debian wants the manual page and the changelog compressed at the highest level and without a
# time stamp, so that a rebuild gives the same bytes.
find_program(PADIAG_GZIP gzip REQUIRED)
set(PADIAG_DOC_BUILD_DIR ${CMAKE_BINARY_DIR}/packaging)
function(padiag_gzip source name)
    set(copy ${PADIAG_DOC_BUILD_DIR}/${name})
    add_custom_command(OUTPUT ${copy}.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
        COMMAND ${PADIAG_GZIP} -9nf ${copy}
        DEPENDS ${source}
        VERBATIM)
endfunction()
configure_file(${PADIAG_PACKAGING_DIR}/${PADIAG_APP_ID}.1.in
               ${PADIAG_DOC_BUILD_DIR}/manpage/${PADIAG_APP_ID}.1 @ONLY)
padiag_gzip(${PADIAG_DOC_BUILD_DIR}/manpage/${PADIAG_APP_ID}.1 ${PADIAG_APP_ID}.1)
padiag_gzip(${PADIAG_PACKAGING_DIR}/changelog changelog.Debian)
add_custom_target(padiag_docs ALL DEPENDS
    ${PADIAG_DOC_BUILD_DIR}/${PADIAG_APP_ID}.1.gz ${PADIAG_DOC_BUILD_DIR}/changelog.Debian.gz)
install(FILES ${PADIAG_DOC_BUILD_DIR}/${PADIAG_APP_ID}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PADIAG_PACKAGING_DIR}/copyright ${PADIAG_DOC_BUILD_DIR}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${PADIAG_APP_ID})
install(FILES ${PADIAG_PACKAGING_DIR}/lintian/${PADIAG_APP_ID}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides)

set(CPACK_PACKAGE_CONTACT
    "PortAudio diagnostics maintainers <maintainers@users.noreply.c-seed-22dfddb8.example>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PADIAG_APP_ID})
set(CPACK_PACKAGE_VENDOR "PortAudio diagnostics maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "diagnostic tool for the PortAudio audio library")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# CPack puts the summary above this as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A desktop tool that tells whether the PortAudio library (v19) installed on
this computer works here. It initialises and terminates the library, lists its
error texts, reports its version, the host API it works on and every property
of that API's devices, tests which sample rates and sample formats each device
accepts, and opens, starts and stops a real stream on each device to tell
working devices from broken ones.")
# The Qt platform and image-format plugins the program loads at run time (xcb, ico) come with
# libqt6gui6, which the linked libraries already pull in.
find_program(PADIAG_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(PADIAG_FILE file)
if(PADIAG_DPKG_SHLIBDEPS AND PADIAG_FILE)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # The program opens PortAudio and libsndfile at run time, so dpkg-shlibdeps cannot see them;
    # CPack appends what dpkg-shlibdeps finds to this.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libportaudio2, libsndfile1")
    # The debug information goes to a separate -dbgsym .ddeb next to the package.
    set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
else()
    set(PADIAG_QT_SERIES "${Qt6_VERSION_MAJOR}.${Qt6_VERSION_MINOR}")
    string(JOIN ", " CPACK_DEBIAN_PACKAGE_DEPENDS libc6 libgcc-s1 libstdc++6
           "libqt6core6 (>= ${PADIAG_QT_SERIES})" "libqt6gui6 (>= ${PADIAG_QT_SERIES})"
           "libqt6widgets6 (>= ${PADIAG_QT_SERIES})" libportaudio2 libsndfile1)
    set(CPACK_STRIP_FILES ON)
endif()

# Without these, `package_source` would pack the build trees.
set(CPACK_SOURCE_GENERATOR TXZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/" "/install/" "\\\\.swp$")

include(CPack)

# Only the shipped build is packaged; a sanitizer build's package would be meaningless.
if(BUILD_TESTING AND NOT CMAKE_CROSSCOMPILING AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    add_test(NAME package_deb COMMAND ${PADIAG_PACKAGING_DIR}/check-deb.sh ${CMAKE_BINARY_DIR})
    set_tests_properties(package_deb PROPERTIES LABELS packaging TIMEOUT 300)
endif()

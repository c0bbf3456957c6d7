# What users install, each carrying the suite's one version (PROJECT_VERSION), made in
# build/release/:
#
#   qiv_VERSION_ARCH.deb       the Debian package          cmake --build build --target deb
#   qiv-VERSION-dos.img        the DOS disk with QIVA.DOS  target dos_disk (built with the rest)
#   qiv-VERSION-windows.zip    trelm.exe and QIVGBE98.DLL  target windows_zip (built with the rest)
#
# scripts/release.sh builds the three and checks them. The install rules here are also what
# `cmake --install build --prefix DIR` lays out.
set(QIV_RELEASE_DIR ${CMAKE_BINARY_DIR}/release)
set(QIV_MAINTAINER "Qiv suite maintainers <qiv-maintainers@example.org>" CACHE STRING
    "The Debian package's maintainer, as its control file and changelog name it")

# ---------------------------------------------------------------- the installed tree
# bin/qiv; the programs, and the DOS and Windows files qivsim runs, in lib/qiv; their data in
# share/qiv (benches/, dos/ for the files the DOS programs find wherever they run, fonts/).
set(QIV_PROGRAM_NAMES)
foreach(entry IN LISTS QIV_PROGRAMS)
  string(REGEX REPLACE "\\|.*" "" name "${entry}")
  list(APPEND QIV_PROGRAM_NAMES ${name})
endforeach()
install(TARGETS qiv RUNTIME DESTINATION bin)
# Bound at load time, as Debian builds its programs: the relocations are then read-only from the
# start.
set_property(TARGET qiv ${QIV_PROGRAM_NAMES} APPEND PROPERTY LINK_OPTIONS LINKER:-z,now)
install(TARGETS ${QIV_PROGRAM_NAMES} RUNTIME DESTINATION lib/qiv)
install(FILES ${QIVA_DOS} ${QIV_PROBE98_DLL} DESTINATION lib/qiv)
install(FILES ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/modern.fon DESTINATION share/qiv/dos)
# The console font the screen pictures and the simulated BIOS draw with (public domain, from
# console-setup-linux, which the build has): a copy of its own, so that the package needs neither
# that package nor what it brings (the console's keyboard set-up).
install(FILES /usr/share/consolefonts/Uni2-VGA16.psf.gz DESTINATION share/qiv/fonts)
file(GLOB QIV_BENCH_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/benches/*.toml)
install(FILES ${QIV_BENCH_FILES} DESTINATION share/qiv/benches)

# ---------------------------------------------------------------- manual pages
# One source per page in man/: qiv(1), qiv-PROGRAM(1) for every program, qiv-bench(5). qiv(1) lists
# the programs from QIV_PROGRAMS.
set(QIV_MAN_PROGRAMS "")
set(QIV_MAN_SEE_ALSO "")
foreach(entry IN LISTS QIV_PROGRAMS)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 summary)
  string(APPEND QIV_MAN_PROGRAMS ".TP\n.B ${name}\n${summary}\n.RB ( qiv\\-${name} (1))\n")
  string(APPEND QIV_MAN_SEE_ALSO ".BR qiv\\-${name} (1),\n")
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/man/qiv-${name}.1)
    message(FATAL_ERROR "the program ${name} has no manual page man/qiv-${name}.1")
  endif()
endforeach()
string(STRIP "${QIV_MAN_PROGRAMS}" QIV_MAN_PROGRAMS)
string(STRIP "${QIV_MAN_SEE_ALSO}" QIV_MAN_SEE_ALSO)
set(QIV_VERSION ${PROJECT_VERSION})
file(GLOB QIV_MAN_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.[1-8])
set(QIV_MAN_PAGES)
foreach(src IN LISTS QIV_MAN_SOURCES)
  get_filename_component(page ${src} NAME)
  string(REGEX REPLACE ".*\\." "" section "${page}")
  set(out ${CMAKE_BINARY_DIR}/man/${page})
  configure_file(${src} ${out} @ONLY)
  add_custom_command(OUTPUT ${out}.gz COMMAND gzip -9nkf ${out} DEPENDS ${out} VERBATIM)
  list(APPEND QIV_MAN_PAGES ${out}.gz)
  install(FILES ${out}.gz DESTINATION share/man/man${section})
endforeach()

# The package's own documents: its copyright and changelog.
configure_file(${PROJECT_SOURCE_DIR}/release/debian/changelog.in ${CMAKE_BINARY_DIR}/doc/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/doc/changelog
                   DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog VERBATIM)
add_custom_target(qiv_docs ALL DEPENDS ${QIV_MAN_PAGES} ${CMAKE_BINARY_DIR}/doc/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/release/debian/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
        DESTINATION share/doc/qiv)

# ---------------------------------------------------------------- the Debian package
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qiv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "diagnostic and production programs for Qiv Ethernet controllers")
set(CPACK_PACKAGE_DESCRIPTION [[The Qiv suite: the diagnostic, production and cable test programs for the
Qiv family of PCI Ethernet controllers (QivA 10/100, QivB 10/100/1000),
with the simulated PC they run on, described by bench files. One command,
qiv, runs them by name:
 diag    the interactive diagnostic: adapter information, register tests,
         loopback, two stations on a wire, wake-on-LAN;
 onyk    EEPROM and MAC address programming from an EEPROM data file;
 morvo   the production line's unattended batch LAN test;
 pelto   the production line's go/no-go loopback test;
 trelm   cable diagnostics: open, shorted or crossed pairs and where;
 qivsim  the bench tool, which also runs the suite's NDIS driver for DOS.
Each has a manual page, qiv-PROGRAM(1); bench files are described in
qiv-bench(5).]])
set(CPACK_PACKAGE_CONTACT "${QIV_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX ${QIV_RELEASE_DIR})
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QIV_MAINTAINER}")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# The libraries the programs link, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "man-db")
include(CPack)
add_custom_target(deb
  COMMAND ${CMAKE_CPACK_COMMAND} -G DEB --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "Making the Debian package in ${QIV_RELEASE_DIR}" VERBATIM)
add_dependencies(deb qiv ${QIV_PROGRAM_NAMES} qiva_driver qivgbe98_dll modern_fon qiv_docs)

# ---------------------------------------------------------------- the DOS disk
find_program(QIV_MFORMAT mformat)
find_program(QIV_MCOPY mcopy)
find_program(QIV_MDIR mdir)
if(QIV_MFORMAT AND QIV_MCOPY)
  set(QIV_DOS_DISK ${QIV_RELEASE_DIR}/qiv-${PROJECT_VERSION}-dos.img CACHE INTERNAL "the DOS disk image")
  file(GLOB dos_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/release/dos/*)
  add_custom_command(OUTPUT ${QIV_DOS_DISK}
    COMMAND ${CMAKE_COMMAND} -DMFORMAT=${QIV_MFORMAT} -DMCOPY=${QIV_MCOPY} -DDRIVER=${QIVA_DOS}
            -DSOURCE=${PROJECT_SOURCE_DIR}/release/dos -DWORK=${QIV_RELEASE_DIR}/dos -DIMAGE=${QIV_DOS_DISK}
            -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/dos_disk.cmake
    DEPENDS ${QIVA_DOS} ${dos_files} ${PROJECT_SOURCE_DIR}/cmake/dos_disk.cmake
    COMMENT "Making the DOS disk ${QIV_DOS_DISK}" VERBATIM)
  add_custom_target(dos_disk ALL DEPENDS ${QIV_DOS_DISK})
  add_dependencies(dos_disk qiva_driver)
endif()

# ---------------------------------------------------------------- the Windows zip
find_program(QIV_ZIP zip)
if(QIV_WINDOWS_PROGRAMS AND QIV_ZIP)
  set(QIV_WINDOWS_ZIP ${QIV_RELEASE_DIR}/qiv-${PROJECT_VERSION}-windows.zip CACHE INTERNAL "the Windows zip")
  set(trelm32 ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/win32/trelm.exe)
  add_custom_command(OUTPUT ${QIV_WINDOWS_ZIP}
    COMMAND ${CMAKE_COMMAND} -DZIP=${QIV_ZIP} -DTRELM64=${QIV_TRELM_EXE} -DTRELM32=${trelm32}
            -DPROBE=${QIV_PROBE98_DLL} -DREADME=${PROJECT_SOURCE_DIR}/release/windows/README.TXT
            -DWORK=${QIV_RELEASE_DIR} -DARCHIVE=${QIV_WINDOWS_ZIP} -DVERSION=${PROJECT_VERSION}
            -P ${PROJECT_SOURCE_DIR}/cmake/windows_zip.cmake
    DEPENDS ${QIV_TRELM_EXE} ${trelm32} ${QIV_PROBE98_DLL} ${PROJECT_SOURCE_DIR}/release/windows/README.TXT
            ${PROJECT_SOURCE_DIR}/cmake/windows_zip.cmake
    COMMENT "Making the Windows zip ${QIV_WINDOWS_ZIP}" VERBATIM)
  add_custom_target(windows_zip ALL DEPENDS ${QIV_WINDOWS_ZIP})
  add_dependencies(windows_zip trelm_exe64 trelm_exe32 qivgbe98_dll)
endif()

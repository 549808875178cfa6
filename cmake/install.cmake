# cmake --install: the library and its header, the programs, the Python
# package (python/CMakeLists.txt), a man page and the documentation; and the
# Debian package, `cpack -G DEB` in the build directory.
#
#   <libdir>/quorvex/Quorvex.so             the library (dlopen it by this path)
#   <libdir>/quorvex/bin/quorvex-run        the programs, which load the library
#   <libdir>/quorvex/bin/quorvex-run-mpi    at ../Quorvex.so relative to themselves
#   bin/quorvex-run, bin/quorvex-run-mpi    links to them
#   include/quorvex/quorvex.h               the C interface
#   share/man/man1/quorvex-run.1.gz         from --help and --version (help2man)
#   share/doc/quorvex/                      README, examples, the HTML documentation

install(TARGETS Quorvex LIBRARY DESTINATION ${QV_INSTALL_LIBRARYDIR} COMPONENT runtime)
install(FILES ${CMAKE_SOURCE_DIR}/src/library/quorvex.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quorvex
        COMPONENT runtime)

foreach(program quorvex-run quorvex-run-mpi)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${QV_INSTALL_LIBRARYDIR}/bin COMPONENT runtime)
    file(RELATIVE_PATH qv_link_target ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
         ${CMAKE_INSTALL_PREFIX}/${QV_INSTALL_LIBRARYDIR}/bin/${program})
    install(CODE "
      set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\")
      file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
      file(REMOVE \"\${link}\")
      file(CREATE_LINK \"${qv_link_target}\" \"\${link}\" SYMBOLIC)
      message(STATUS \"Installing: \${link} -> ${qv_link_target}\")" COMPONENT runtime)
  endif()
endforeach()

# The man page, from the program's own --help and --version.
find_program(QV_HELP2MAN help2man)
if(TARGET quorvex-run AND QV_HELP2MAN)
  find_program(QV_GZIP gzip REQUIRED)
  set(qv_man ${CMAKE_BINARY_DIR}/man/quorvex-run.1.gz)  # compressed, as Debian installs man pages
  add_custom_command(OUTPUT ${qv_man}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${QV_HELP2MAN} --no-info --no-discard-stderr
            --name "lattice Monte Carlo of amphiphilic chains and their micelles"
            --output ${CMAKE_BINARY_DIR}/man/quorvex-run.1 $<TARGET_FILE:quorvex-run>
    COMMAND ${QV_GZIP} -9nf ${CMAKE_BINARY_DIR}/man/quorvex-run.1
    DEPENDS quorvex-run ${CMAKE_SOURCE_DIR}/apps/host/options.cpp
    VERBATIM)
  add_custom_target(quorvex_man ALL DEPENDS ${qv_man})
  install(FILES ${qv_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime OPTIONAL)
elseif(TARGET quorvex-run)
  message(STATUS "Man page off: help2man not found (bash scripts/install-deps.sh docs installs it)")
endif()

install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quorvex COMPONENT runtime)
install(FILES ${CMAKE_SOURCE_DIR}/apps/minimal_host.c ${CMAKE_SOURCE_DIR}/apps/ctypes_host.py
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quorvex/examples COMPONENT runtime)
# The HTML documentation, when scripts/build-docs.sh has built it.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/_build/html/ DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quorvex/html
        COMPONENT runtime OPTIONAL PATTERN ".buildinfo" EXCLUDE PATTERN ".doctrees" EXCLUDE)

# The Debian package: quorvex_<version>_<arch>.deb, installed with
# `apt-get install ./quorvex_*.deb`, which fetches the dependencies.
set(CPACK_PACKAGE_NAME quorvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quorvex developers <quorvex@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "lattice Monte Carlo of amphiphilic chain molecules and their micelles")
set(CPACK_PACKAGE_DESCRIPTION
    "The Quorvex library (Quorvex.so, 28 C exports), the simulation program quorvex-run, the MPI ensemble
program quorvex-run-mpi when built, and the Python package quorvex for Debian's python3.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY quorvex)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3, python3-numpy, python3-matplotlib")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "openmpi-bin, evolver-nox, ghostscript, python3-mdanalysis, python3-gsd, python3-pymbar")
include(CPack)

# Packages of the installed files, made with cpack (see the package presets):
# a Debian package from the Linux build, a zip from each Windows build.
set(CPACK_PACKAGE_NAME brenvik)
set(CPACK_PACKAGE_VENDOR "Brenvik")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}: libbrenvik and the kaltrop tool")
set(CPACK_PACKAGE_CONTACT "Brenvik maintainers <brenvik@localhost>")
set(CPACK_PACKAGE_INSTALL_DIRECTORY brenvik)

if(WIN32)
  # brenvik-<version>-win32.zip (the Visual Basic target) or brenvik-<version>-win64.zip,
  # holding one folder of that name. The binaries are the build's own files,
  # unstripped: .ci/windows/check_pe.py reads the calling conventions of the
  # exports from the symbols of the very DLL that is shipped.
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(CPACK_PACKAGE_FILE_NAME brenvik-${PROJECT_VERSION}-win32)
  else()
    set(CPACK_PACKAGE_FILE_NAME brenvik-${PROJECT_VERSION}-win64)
  endif()
else()
  # brenvik_<version>_<arch>.deb: everything under /usr, the binaries stripped.
  # Installed with DESTDIR, so that the pkg-config file written while
  # installing names /usr.
  set(CPACK_GENERATOR DEB)
  set(CPACK_SET_DESTDIR ON)
  set(CPACK_INSTALL_PREFIX /usr)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  # Below the summary line.
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Brenvik reads scanned BMP pages (1 to 32 bits per pixel, RLE or bit\n"
    "fields) and writes every text line and every character as a gray 24-bit\n"
    "BMP file of its own, each complete or not at all. It also offers a\n"
    "Gaussian smoothing-and-threshold filter, a robust mode for real scans and\n"
    "a JSON report of the cuts. The package holds the shared library\n"
    "libbrenvik.so.1, its header, CMake and pkg-config files, the console tool\n"
    "kaltrop and its manual page.")
  # Depends from the binaries' own needs (dpkg-shlibdeps), a shlibs file and
  # the ldconfig trigger for libbrenvik.so.1.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
endif()

include(CPack)

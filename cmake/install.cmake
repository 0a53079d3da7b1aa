# Install rules: the header, the shared library (with its version and soname on
# ELF systems; on Windows the DLL, its import library and brenvik.def), kaltrop,
# the CMake package (find_package(brenvik CONFIG) gives brenvik::brenvik), the
# pkg-config file, the README and the Visual Basic module.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(WIN32)
  # The Windows archives: the README at the top, the Visual Basic module in vb/.
  set(BRENVIK_INSTALL_DOCDIR .)
  set(BRENVIK_INSTALL_VBDIR vb)
else()
  set(BRENVIK_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/brenvik)
  set(BRENVIK_INSTALL_VBDIR ${CMAKE_INSTALL_DATAROOTDIR}/brenvik/vb)
endif()
set(BRENVIK_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/brenvik)

# The header set gives consumers the include directory from CMake 3.23 on;
# older ones read it from here.
target_include_directories(brenvik INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS brenvik EXPORT brenvikTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS kaltrop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/src/library/brenvik.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${BRENVIK_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/vb/Brenvik.bas DESTINATION ${BRENVIK_INSTALL_VBDIR})

# The CMake package.
install(EXPORT brenvikTargets NAMESPACE brenvik:: DESTINATION ${BRENVIK_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/brenvikConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/brenvikConfig.cmake INSTALL_DESTINATION ${BRENVIK_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/brenvikConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/brenvikConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/brenvikConfigVersion.cmake
  DESTINATION ${BRENVIK_INSTALL_CMAKEDIR})

# The pkg-config file. Elsewhere than on Windows it names the prefix the files
# are installed under (cmake --install --prefix, or /usr in the Debian
# package), so it is written when installing; the Windows archives unpack
# anywhere, so theirs finds the prefix from its own folder.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(BRENVIK_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(BRENVIK_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
if(WIN32)
  file(RELATIVE_PATH up "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" /prefix)
  string(REGEX REPLACE "/$" "" up "${up}")
  set(BRENVIK_PC_PREFIX "\${pcfiledir}/${up}")
else()
  set(BRENVIK_PC_PREFIX "@BRENVIK_INSTALLED_PREFIX@")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/brenvik.pc.in ${CMAKE_CURRENT_BINARY_DIR}/brenvik.pc.in @ONLY)
install(CODE "
  cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_PREFIX NORMALIZE OUTPUT_VARIABLE brenvik_prefix)
  string(REGEX REPLACE \"(.)/$\" \"\\\\1\" brenvik_prefix \"\${brenvik_prefix}\")
  file(READ \"${CMAKE_CURRENT_BINARY_DIR}/brenvik.pc.in\" brenvik_pc)
  string(REPLACE \"@BRENVIK_INSTALLED_PREFIX@\" \"\${brenvik_prefix}\" brenvik_pc \"\${brenvik_pc}\")
  file(WRITE \"${CMAKE_CURRENT_BINARY_DIR}/brenvik.pc\" \"\${brenvik_pc}\")
")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/brenvik.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Kaltrop's manual page, made from its --help by help2man where it is
# installed (Debian: help2man), and the package's copyright file.
if(NOT WIN32 AND NOT CMAKE_CROSSCOMPILING)
  find_program(BRENVIK_HELP2MAN help2man)
  if(BRENVIK_HELP2MAN)
    set(kaltrop_manual ${CMAKE_CURRENT_BINARY_DIR}/kaltrop.1)
    add_custom_command(OUTPUT ${kaltrop_manual}
      COMMAND ${BRENVIK_HELP2MAN} --no-info --no-discard-stderr
              --name "cut scanned pages into line and character bitmaps" --output ${kaltrop_manual} $<TARGET_FILE:kaltrop>
      DEPENDS kaltrop VERBATIM)
    add_custom_target(kaltrop_manual ALL DEPENDS ${kaltrop_manual})
    install(FILES ${kaltrop_manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    message(STATUS "help2man not found (Debian: help2man): kaltrop's manual page is not made")
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/doc/copyright DESTINATION ${BRENVIK_INSTALL_DOCDIR})
endif()

# Installation and packaging: `cmake --install <build> --prefix <dir>` (or `make install
# PREFIX=<dir>`) lays out
#   bin/kavri                          the bot
#   bin/kavri-mem                      the memory's keeper
#   bin/kavri-serve                    the HTTP service with its web chat page
#   share/man/man1/kavri.1             their manual pages
#   share/man/man1/kavri-mem.1
#   share/man/man1/kavri-serve.1
#   lib/libselto.a                     the library
#   include/selto/*.h                  its public headers, included by their flat names
#   lib/cmake/selto/                   the CMake package: find_package(selto), selto::selto
#   lib/pkgconfig/selto.pc             the pkg-config description
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The headers go one level down so that consumers can keep writing #include "XmlNode.h" without
# the library's module names landing in the system's include directory. The same path is the
# INSTALL_INTERFACE include directory of the selto target.
set(SELTO_INSTALL_INCLUDEDIR include/selto)
set(SELTO_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/selto)
set(SELTO_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS kavri kavri-mem kavri-serve RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/man/kavri.1 ${CMAKE_CURRENT_SOURCE_DIR}/man/kavri-mem.1
  ${CMAKE_CURRENT_SOURCE_DIR}/man/kavri-serve.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The public headers are written for C++20 and checked only there; consumers get it with the target.
target_compile_features(selto PUBLIC cxx_std_20)

install(TARGETS selto EXPORT seltoTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/include/ DESTINATION ${SELTO_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")

# ---- CMake package --------------------------------------------------------------------------------
install(EXPORT seltoTargets NAMESPACE selto:: DESTINATION ${SELTO_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/seltoConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/seltoConfig.cmake
  INSTALL_DESTINATION ${SELTO_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/seltoConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/seltoConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/seltoConfigVersion.cmake DESTINATION ${SELTO_INSTALL_CMAKEDIR})

# ---- pkg-config -----------------------------------------------------------------------------------
# The prefix is only known for sure at install time (`cmake --install --prefix` overrides the one
# configured), so the .pc file is written then, with the prefix actually used.
set(SELTO_PC_FILE ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/selto.pc)
install(CODE "
  set(SELTO_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(SELTO_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  if(NOT IS_ABSOLUTE \"\${SELTO_PC_LIBDIR}\")
    set(SELTO_PC_LIBDIR \"\\\${prefix}/\${SELTO_PC_LIBDIR}\")
  endif()
  set(SELTO_PC_INCLUDEDIR \"\\\${prefix}/${SELTO_INSTALL_INCLUDEDIR}\")
  set(SELTO_PC_VERSION \"${PROJECT_VERSION}\")
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/selto.pc.in\" \"${SELTO_PC_FILE}\" @ONLY)
")
install(FILES ${SELTO_PC_FILE} DESTINATION ${SELTO_INSTALL_PKGCONFIGDIR})

# ---- check of the installed tree --------------------------------------------------------------------
# Installs into a scratch prefix and builds a small consumer against it both ways (CMake package,
# pkg-config with a plain compiler call), with this build's compiler and sanitizer flags.
if(SELTO_BUILD_TESTS)
  set(SELTO_CONSUMER_FLAGS "")
  if(SELTO_SANITIZE)
    set(SELTO_CONSUMER_FLAGS "-fsanitize=address,undefined -fno-sanitize-recover=all")
  endif()
  add_test(NAME Install
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/tests/install/check.sh
      ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CXX_COMPILER} "${SELTO_CONSUMER_FLAGS}")
  set_tests_properties(Install PROPERTIES TIMEOUT 120)
endif()

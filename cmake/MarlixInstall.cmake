# Install rules: headers, both libraries, the CMake package (Marlix::marlix,
# Marlix::marlix_static) and marlix.pc.  Programs (demo, REXX plug-in, tools)
# add their own install rules in their folders.
include(CMakePackageConfigHelpers)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp")
install(TARGETS marlix_shared marlix_static EXPORT MarlixTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(MARLIX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Marlix)
install(EXPORT MarlixTargets NAMESPACE Marlix:: DESTINATION ${MARLIX_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/MarlixConfig.cmake.in
  ${PROJECT_BINARY_DIR}/MarlixConfig.cmake INSTALL_DESTINATION ${MARLIX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/MarlixConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/MarlixConfig.cmake ${PROJECT_BINARY_DIR}/MarlixConfigVersion.cmake
        DESTINATION ${MARLIX_CMAKE_DIR})

# marlix.pc finds its prefix relative to its own folder, so the package works
# wherever it is installed (--prefix, DESTDIR, a copied tree).
set(MARLIX_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH MARLIX_PC_TO_PREFIX /prefix/${MARLIX_PKGCONFIG_DIR} /prefix)
string(REGEX REPLACE "/$" "" MARLIX_PC_TO_PREFIX "${MARLIX_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/marlix.pc.in ${PROJECT_BINARY_DIR}/marlix.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/marlix.pc DESTINATION ${MARLIX_PKGCONFIG_DIR})

# The bundle under /opt/Pavrinel with its desktop entry, for `cmake --install` and as a .deb made by `cpack`.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX /opt/Pavrinel CACHE PATH "Where the bundle is installed" FORCE)
endif()

install(TARGETS pavrinel kelvoran RUNTIME DESTINATION bin LIBRARY DESTINATION lib)
install(DIRECTORY ${PROJECT_BINARY_DIR}/Resources DESTINATION .)
install(FILES resources/pavrinel.desktop DESTINATION /usr/share/applications)
install(FILES resources/icons/Logo.svg DESTINATION /usr/share/icons/hicolor/scalable/apps RENAME pavrinel.svg)
# Where Debian looks for a package's licence, in its machine-readable form.
install(FILES resources/copyright DESTINATION /usr/share/doc/pavrinel)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/Pavrinel)
set(CPACK_PACKAGE_CONTACT "The Pavrinel developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Remote desktop that is both host and controller")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-wqy-microhei | fonts-noto-cjk, ca-certificates")
include(CPack)

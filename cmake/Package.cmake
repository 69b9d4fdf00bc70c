# The Debian package brindor_<version>_<architecture>.deb, made by CPack from
# the install rules (cmake/Install.cmake). scripts/package configures a build
# folder with the prefix /usr and runs cpack there. The package depends on
# the libraries its programs link (found by dpkg-shlibdeps) and on the
# captions' fonts and Qt's French texts, which the program loads at run time.

include("${CMAKE_CURRENT_LIST_DIR}/Install.cmake")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brindor)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR Brindor)
set(CPACK_PACKAGE_CONTACT "Brindor <brindor@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "maintenance des lecteurs de badges de secours XK40")
set(CPACK_PACKAGE_DESCRIPTION
    "Brindor règle l'heure des lecteurs de badges de secours XK40 reliés à un port
série, leur transmet les codes du site, affiche, exporte et efface les passages
qu'ils ont mémorisés.

Le paquet contient aussi xk40-sim, un lecteur XK40 simulé sur un
pseudo-terminal, pour découvrir l'outil et former ses utilisateurs sans
lecteur.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation2, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

include(CPack)

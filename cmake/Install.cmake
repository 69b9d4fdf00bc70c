# Installation, in the usual layout of the system (GNUInstallDirs):
#
#   bin/brindor, bin/xk40-sim                    the programs
#   share/brindor/Brindor.html                   help page
#   share/brindor/skins/VelmoraCSv2.skn          sample skin
#   share/applications/fr.brindor.Brindor.desktop
#   share/icons/hicolor/scalable/apps/fr.brindor.Brindor.svg
#   share/metainfo/fr.brindor.Brindor.metainfo.xml
#   share/man/man1/<program>.1.gz                one manual page per program
#
# scripts/package installs this under /usr into a Debian package
# (cmake/Package.cmake); `cmake --install build --prefix ~/.local` gives the
# same layout under ~/.local. The desktop entry, icon, metadata and manual
# pages are in packaging/.
#
# Included from src/help/CMakeLists.txt (with the window program) and from
# cmake/Package.cmake; the first inclusion counts. The programs are installed
# at the end of the top-level directory, once every target exists.

include_guard(GLOBAL)
include(GNUInstallDirs)

# The installed programs. Each has its manual page packaging/man/<name>.1; a
# program that this configuration does not build is left out.
set(BRINDOR_PROGRAMS brindor brindor-cli xk40-sim)

set(BRINDOR_APP_ID "fr.brindor.Brindor")
set(BRINDOR_PACKAGING_DIR "${PROJECT_SOURCE_DIR}/packaging")
set(BRINDOR_INSTALL_DATADIR "${CMAKE_INSTALL_DATADIR}/brindor")

# The data folder as seen from the programs' folder ("../share/brindor"), for
# the program to find its installed files wherever the prefix is.
file(RELATIVE_PATH BRINDOR_DATA_DIR_FROM_BIN "${CMAKE_INSTALL_FULL_BINDIR}"
     "${CMAKE_INSTALL_FULL_DATADIR}/brindor")

if(BRINDOR_BUILD_GUI)
    target_compile_definitions(brindor_gui PUBLIC BRINDOR_DATADIR_RELATIVE="${BRINDOR_DATA_DIR_FROM_BIN}")

    # The help page beside the program in the build tree, so that the program
    # started from there finds it (copy_if_different: cheap when current).
    set(BRINDOR_HELP_PAGE "${PROJECT_SOURCE_DIR}/src/help/Brindor.html")
    add_custom_target(brindor_help_page
        COMMAND ${CMAKE_COMMAND} -E copy_if_different "${BRINDOR_HELP_PAGE}" "$<TARGET_FILE_DIR:brindor>/Brindor.html"
        COMMENT "Help page beside the program"
        VERBATIM)

    install(FILES "${BRINDOR_HELP_PAGE}" DESTINATION "${BRINDOR_INSTALL_DATADIR}")
    install(FILES "${PROJECT_SOURCE_DIR}/src/help/skins/VelmoraCSv2.skn"
            DESTINATION "${BRINDOR_INSTALL_DATADIR}/skins")
    install(FILES "${BRINDOR_PACKAGING_DIR}/${BRINDOR_APP_ID}.desktop"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
    install(FILES "${BRINDOR_PACKAGING_DIR}/${BRINDOR_APP_ID}.svg"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
    install(FILES "${BRINDOR_PACKAGING_DIR}/${BRINDOR_APP_ID}.metainfo.xml"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
endif()

# Installs each program built and its manual page, compressed as Debian
# ships them (gzip -9n: no name or time stamp in the file).
# Windows has no manual pages: the programs alone there.
function(brindor_install_programs)
    if(NOT WIN32)
        find_program(BRINDOR_GZIP gzip REQUIRED)
    endif()
    set(pages)
    foreach(program IN LISTS ARGN)
        if(NOT TARGET ${program})
            continue()
        endif()
        # The programs link no shared library of the project: no run path.
        set_target_properties(${program} PROPERTIES INSTALL_RPATH "")
        install(TARGETS ${program} RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
        if(WIN32)
            continue()
        endif()

        set(page "${PROJECT_SOURCE_DIR}/packaging/man/${program}.1")
        if(NOT EXISTS "${page}")
            message(FATAL_ERROR "The installed program ${program} has no manual page ${page}")
        endif()
        set(copy "${PROJECT_BINARY_DIR}/man/${program}.1")
        add_custom_command(OUTPUT "${copy}.gz"
            COMMAND ${CMAKE_COMMAND} -E copy "${page}" "${copy}"
            COMMAND "${BRINDOR_GZIP}" -9 -n -f "${copy}"
            DEPENDS "${page}"
            COMMENT "Compressing the manual page ${program}.1"
            VERBATIM)
        list(APPEND pages "${copy}.gz")
        install(FILES "${copy}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
    endforeach()
    add_custom_target(brindor_man_pages ALL DEPENDS ${pages})
    if(TARGET brindor_help_page)
        add_dependencies(brindor brindor_help_page)
    endif()
endfunction()
# (EVAL CODE passes this directory's values: a deferred call sees the scope
# it runs in.)
cmake_language(EVAL CODE "
    cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]]
                   CALL brindor_install_programs ${BRINDOR_PROGRAMS})
")

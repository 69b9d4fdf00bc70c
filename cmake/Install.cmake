# Installation: one folder, <prefix>/brindor/, holds the program and the
# files it looks for beside itself (the help page, the optional skin). The
# program also writes there (secours.ini, the debug log, the site codes when
# started from its desktop entry), so install into a prefix its users can
# write to, for example:
#
#   cmake --install build --prefix ~/.local
#
# which gives ~/.local/brindor/brindor and the desktop entry
# ~/.local/share/applications/brindor.desktop.
#
# Included from src/help/CMakeLists.txt, before the program's target exists:
# the rules that name the target are deferred to the end of src/, where it is
# defined.

set(BRINDOR_INSTALL_DIR "brindor" CACHE STRING
    "Folder under the install prefix that holds the program and the files it keeps beside itself")
option(BRINDOR_INSTALL_SAMPLE_SKIN "Install the sample skin VelmoraCSv2.skn beside the program" OFF)

set(BRINDOR_HELP_PAGE "${PROJECT_SOURCE_DIR}/src/help/Brindor.html")
set(BRINDOR_SAMPLE_SKIN "${PROJECT_SOURCE_DIR}/src/help/skins/VelmoraCSv2.skn")

# Copies the help page beside the program in the build tree, so that the
# program started from there finds it (copy_if_different: cheap when current).
add_custom_target(brindor_help_page
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${BRINDOR_HELP_PAGE}" "$<TARGET_FILE_DIR:brindor>/Brindor.html"
    COMMENT "Help page beside the program"
    VERBATIM)

install(FILES "${BRINDOR_HELP_PAGE}" DESTINATION "${BRINDOR_INSTALL_DIR}")
if(BRINDOR_INSTALL_SAMPLE_SKIN)
    install(FILES "${BRINDOR_SAMPLE_SKIN}" DESTINATION "${BRINDOR_INSTALL_DIR}")
endif()

# The desktop entry needs the absolute path of the installed program, which
# only the prefix given at install time tells: it is written then.
install(CODE "
    set(BRINDOR_INSTALL_DIR \"${BRINDOR_INSTALL_DIR}\")
    set(BRINDOR_DESKTOP_TEMPLATE \"${PROJECT_SOURCE_DIR}/cmake/brindor.desktop.in\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/InstallDesktopEntry.cmake\")
")

function(brindor_install_program)
    add_dependencies(brindor brindor_help_page)
    install(TARGETS brindor RUNTIME DESTINATION "${BRINDOR_INSTALL_DIR}")
endfunction()
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}/src" CALL brindor_install_program)

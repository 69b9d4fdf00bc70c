# Runs at install time (from the install rules of cmake/Install.cmake):
# writes <prefix>/share/applications/brindor.desktop, whose Exec and Path
# name the installed program and its folder. Expects BRINDOR_INSTALL_DIR and
# BRINDOR_DESKTOP_TEMPLATE.

get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(BRINDOR_PROGRAM_DIR "${prefix}/${BRINDOR_INSTALL_DIR}")

# Desktop entry escapes for the quoted Exec argument: '"', '`' and '$' take
# an escaped backslash ("\\" in the file), '%' is doubled for the field-code
# rule. (CMake has already turned any backslash of the path into '/'.)
set(BRINDOR_DESKTOP_PATH "${BRINDOR_PROGRAM_DIR}")
set(exec "${BRINDOR_PROGRAM_DIR}/brindor")
string(REPLACE "\"" "\\\\\"" exec "${exec}")
string(REPLACE "`" "\\\\`" exec "${exec}")
string(REPLACE "$" "\\\\$" exec "${exec}")
string(REPLACE "%" "%%" exec "${exec}")
set(BRINDOR_DESKTOP_EXEC "\"${exec}\"")

set(entry "$ENV{DESTDIR}${prefix}/share/applications/brindor.desktop")
message(STATUS "Installing: ${entry}")
configure_file("${BRINDOR_DESKTOP_TEMPLATE}" "${entry}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")

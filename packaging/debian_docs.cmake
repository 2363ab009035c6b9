# What a Debian system keeps beside the programs, made in the build: the manual pages and the
# changelog compressed as Debian installs them (gzip -9n: no name or time inside, so every
# build makes the same bytes), and the copyright file in Debian's machine-readable form with
# the project's license and that of htmx, which is compiled into the tool: its notice goes
# wherever the tool goes, with cmake --install as in the package.

set(TALLYVANE_PACKAGE_MAINTAINER "The Tallyvane developers <tallyvane@example.org>" CACHE STRING
    "Maintainer of the Debian package: name and address")
set(TALLYVANE_LICENSE_FILE ${PROJECT_SOURCE_DIR}/LICENSE)
set(TALLYVANE_HTMX_LICENSE_FILE ${PROJECT_SOURCE_DIR}/third_party/htmx-1.9.10/LICENSE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TALLYVANE_LICENSE_FILE} ${TALLYVANE_HTMX_LICENSE_FILE})

# tallyvane_license(FILE TEXT HOLDER): a license file as the copyright file holds it (each
# line indented by one space, an empty line as " ."), and the holder its notice names.
function(tallyvane_license file text_var holder_var)
  file(READ ${file} text)
  string(STRIP "${text}" text)
  if(NOT text MATCHES "Copyright \\(c\\) ([^\n]+)")
    message(FATAL_ERROR "${file} has no copyright notice")
  endif()
  set(${holder_var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  string(REGEX REPLACE "[ \t]+\n" "\n" text "${text}")
  string(REPLACE "\n" "\n " text " ${text}")
  # Twice, for empty lines that follow each other.
  string(REPLACE "\n \n" "\n .\n" text "${text}")
  string(REPLACE "\n \n" "\n .\n" text "${text}")
  set(${text_var} "${text}" PARENT_SCOPE)
endfunction()

tallyvane_license(${TALLYVANE_LICENSE_FILE} TALLYVANE_LICENSE_TEXT TALLYVANE_COPYRIGHT)
tallyvane_license(${TALLYVANE_HTMX_LICENSE_FILE} TALLYVANE_HTMX_LICENSE_TEXT TALLYVANE_HTMX_COPYRIGHT)
set(TALLYVANE_DEBIAN_DIR ${PROJECT_BINARY_DIR}/debian)
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${TALLYVANE_DEBIAN_DIR}/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${TALLYVANE_DEBIAN_DIR}/changelog @ONLY)

set(TALLYVANE_MAN_PAGES tallyvane tallyvane-watch tallyvane-relay tallyvane-play tallyvane-bridge tallyvane-judge)
set(compressed ${TALLYVANE_DEBIAN_DIR}/changelog.gz)
set(sources ${TALLYVANE_DEBIAN_DIR}/changelog)
foreach(page IN LISTS TALLYVANE_MAN_PAGES)
  list(APPEND compressed ${TALLYVANE_DEBIAN_DIR}/${page}.1.gz)
  list(APPEND sources ${PROJECT_SOURCE_DIR}/docs/man/${page}.1)
endforeach()
foreach(source target IN ZIP_LISTS sources compressed)
  add_custom_command(OUTPUT ${target}
                     COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" compress ${source} ${target}
                     DEPENDS ${source} VERBATIM)
endforeach()
add_custom_target(tallyvane_debian_docs ALL DEPENDS ${compressed})

list(POP_FRONT compressed changelog)
install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${changelog} ${TALLYVANE_DEBIAN_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

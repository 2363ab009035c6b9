# cpack -G DEB (scripts/package): the .deb of everything cmake --install lays down, under /usr,
# with the run-time dependencies read from the programs by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tallyvane)
set(CPACK_PACKAGE_VENDOR "The Tallyvane developers")
set(CPACK_PACKAGE_CONTACT ${TALLYVANE_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/strip_programs.cmake)
# Directories the package makes are 0755 whatever the umask of whoever builds it.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The synopsis, then the extended description.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "feeds a scoreboard display under test with a match's state")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The Tallyvane Test Tool plays one match of a timed team game for a scoreboard
display under test. Once a second it sends the whole match state as one JSON
datagram over UDP and writes it on standard output; a control page on
http://localhost:8080/ starts and stops the clock, adds goals, changes the
period and starts penalties.

Five companions help display builders: tallyvane-watch receives as a display
would and checks every datagram, tallyvane-relay loses, copies, reorders,
corrupts and delays datagrams on purpose, tallyvane-play plays a match to
displays from a scenario or a recording, at any speed, tallyvane-bridge
serves the feed to web pages over WebSocket and server-sent events, beside a
reference display, and tallyvane-judge plays a match to a web page in
headless Chromium and judges, datagram by datagram, whether the page showed
the right text and how soon, with a JUnit report for CI.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# For tallyvane-judge, which drives a headless browser.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS chromium)
include(CPack)

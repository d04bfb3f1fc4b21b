# The Debian packages, one per install component: corvinetta (the window program, its desktop
# entry, icons and manual page) and, where the headless command is built, corvinetta-capture
# (the command, its unit and example files, its manual page; no Qt). Installing them enables
# and starts nothing: the capture package's maintainer scripts make the services' system user,
# let systemd reload its units, stop the running instances before a removal and restart
# them after an upgrade.
#
#   cpack --config <build>/CPackConfig.cmake      (scripts/package.sh does it all)

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()  # the Windows build ships a folder, not packages
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvinetta)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Corvinetta developers")
set(CPACK_PACKAGE_CONTACT ${CORVINETTA_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackageStrip.cmake)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CORVINETTA_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${CORVINETTA_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_COMPONENTS_ALL window)
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME corvinetta)
set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS qt6-qpa-plugins)
set(CPACK_COMPONENT_WINDOW_DESCRIPTION
    "store the records a device prints over a serial line
corvinetta reads one serial (RS-232) line, cuts the byte stream into records
at empty lines and writes every record into a numbered file of its own,
exp-data/OP-<number>.txt in the working directory, named only once it is
complete. A small window shows the port, the speed, the bytes received and a
clock; it hides into the tray and reconnects after the line falls silent.
.
This package holds the window program, its desktop entry, its icons and the
manual page.")

if(TARGET corvinetta-capture)
    list(APPEND CPACK_COMPONENTS_ALL capture)
    set(CPACK_DEBIAN_CAPTURE_PACKAGE_NAME corvinetta-capture)
    # The example under /etc is the administrator's to change (a conffile); the maintainer
    # scripts make the services' user and keep the running instances in step with the unit.
    set(CPACK_DEBIAN_CAPTURE_PACKAGE_CONTROL_EXTRA
        ${PROJECT_SOURCE_DIR}/dist/debian/capture/conffiles
        ${PROJECT_SOURCE_DIR}/dist/debian/capture/postinst
        ${PROJECT_SOURCE_DIR}/dist/debian/capture/prerm
        ${PROJECT_SOURCE_DIR}/dist/debian/capture/postrm)
    set(CPACK_COMPONENT_CAPTURE_DESCRIPTION
        "store serial line records without a desktop, one service per line
corvinetta-capture is the capture of corvinetta without any window: it reads
one serial (RS-232) line and writes every record (the bytes up to an empty
line) into a numbered file of its own, waiting for a device that is missing
and capturing it again after an unplug.
.
This package holds the command, a systemd unit template to run one capture
per line (enabled by the administrator, never by installing), an example
configuration, the bash completion and the manual page.")
endif()

# Everything the packages hold, so a package build need not build the rest.
add_custom_target(corvinetta-packaged)
add_dependencies(corvinetta-packaged corvinetta corvinetta-changelog corvinetta-manual-pages)
if(TARGET corvinetta-capture)
    add_dependencies(corvinetta-packaged corvinetta-capture)
endif()

include(CPack)

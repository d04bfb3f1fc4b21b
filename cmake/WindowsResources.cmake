# What app/corvinetta.rc takes from the build: the version as Windows writes it (four numbers),
# the description, and the manifest, both made from project(VERSION) into one folder of the
# build that the resource compiler searches (texts go through a header: windres loses the
# quotes of a -D).
set(CORVINETTA_VERSION_PATCH 0)
if(NOT "${PROJECT_VERSION_PATCH}" STREQUAL "")
    set(CORVINETTA_VERSION_PATCH ${PROJECT_VERSION_PATCH})
endif()
# Three numbers for the installer, which compares only those; four for the version resource.
set(CORVINETTA_VERSION_TRIPLE
    "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${CORVINETTA_VERSION_PATCH}")
set(CORVINETTA_VERSION_QUAD "${CORVINETTA_VERSION_TRIPLE}.0")
string(REPLACE "." "," CORVINETTA_VERSION_NUMBERS "${CORVINETTA_VERSION_QUAD}")
set(CORVINETTA_DESCRIPTION "Serial line capture into record files")

set(CORVINETTA_RESOURCE_DIR ${PROJECT_BINARY_DIR}/resources)
configure_file(${PROJECT_SOURCE_DIR}/app/corvinetta.manifest.in
               ${CORVINETTA_RESOURCE_DIR}/corvinetta.manifest @ONLY)
file(CONFIGURE OUTPUT ${CORVINETTA_RESOURCE_DIR}/ResourceVersion.h CONTENT
"#define CORVINETTA_VERSION_NUMBERS ${CORVINETTA_VERSION_NUMBERS}
#define CORVINETTA_VERSION_TEXT \"${PROJECT_VERSION}\"
#define CORVINETTA_DESCRIPTION \"${CORVINETTA_DESCRIPTION}\"
")
include_directories(${CORVINETTA_RESOURCE_DIR})

# What the installed files say about this release, beside the version of project().

# The day this version was made (RFC 2822, as the Debian change log writes it); the metainfo
# and the manual pages take it from here.
set(CORVINETTA_RELEASE_DATE "Tue, 22 Dec 2026 12:00:00 +0000")

# The program's id on the desktop: the desktop entry, the metainfo and the icons are named
# after it. A reverse-DNS name under the project's own account, not under a domain of others.
set(CORVINETTA_APP_ID "io.github.corvinetta.corvinetta")
add_compile_definitions(CORVINETTA_APP_ID="${CORVINETTA_APP_ID}")
set(CORVINETTA_HOMEPAGE "https://corvinetta.github.io"
    CACHE STRING "The project's web page, named by the metainfo (its screenshot lies there)")
set(CORVINETTA_MAINTAINER "Corvinetta developers <corvinetta@example.org>"
    CACHE STRING "Name and address of whoever builds and ships the packages")

# The same day as YYYY-MM-DD, for the metainfo and the manual pages.
string(REGEX MATCH "^[A-Za-z]+, ([0-9]+) ([A-Za-z]+) ([0-9]+)" date_matched
       "${CORVINETTA_RELEASE_DATE}")
if(NOT date_matched)
    message(FATAL_ERROR "CORVINETTA_RELEASE_DATE is not an RFC 2822 date: ${CORVINETTA_RELEASE_DATE}")
endif()
set(release_day ${CMAKE_MATCH_1})
set(release_month ${CMAKE_MATCH_2})
set(release_year ${CMAKE_MATCH_3})
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months ${release_month} month_index)
if(month_index LESS 0)
    message(FATAL_ERROR "CORVINETTA_RELEASE_DATE has an unknown month: ${release_month}")
endif()
math(EXPR month_number "${month_index} + 1")
string(LENGTH "${release_day}" day_length)
if(day_length EQUAL 1)
    set(release_day "0${release_day}")
endif()
if(month_number LESS 10)
    set(month_number "0${month_number}")
endif()
set(CORVINETTA_RELEASE_ISO_DATE "${release_year}-${month_number}-${release_day}")

# Install-time part of `make install` / `cmake --install`: the systemd unit
# with the program's real path, and a first configuration for the service.
# The configuration is the operator's once installed: an existing file is
# never replaced, so reinstalling keeps every edit.
#
# Set by the install(CODE) line before this script: KORVANTE_SOURCE_DIR,
# KORVANTE_BINARY_DIR, KORVANTE_SYSCONFDIR, KORVANTE_NOTIFY (libsystemd in
# the build, so the program tells systemd it is ready and alive).

set(prefix "${CMAKE_INSTALL_PREFIX}")
set(staging "${KORVANTE_BINARY_DIR}/install-staging")
file(MAKE_DIRECTORY "${staging}")

file(READ "${KORVANTE_SOURCE_DIR}/examples/korvante.service" unit)
string(REPLACE "/usr/local/bin/korvante" "${prefix}/bin/korvante" unit "${unit}")
string(REPLACE "/etc/korvante/" "${KORVANTE_SYSCONFDIR}/korvante/" unit "${unit}")
if(NOT KORVANTE_NOTIFY)
  # A program that cannot say READY=1 would never finish starting.
  string(REPLACE "Type=notify" "Type=simple" unit "${unit}")
  string(REGEX REPLACE "\nNotifyAccess=[^\n]*" "" unit "${unit}")
  string(REGEX REPLACE "\nWatchdogSec=[^\n]*" "" unit "${unit}")
endif()
file(WRITE "${staging}/korvante.service" "${unit}")
file(INSTALL "${staging}/korvante.service" DESTINATION "${prefix}/lib/systemd/system")

# The example station, its logs where the service may write them.
file(READ "${KORVANTE_SOURCE_DIR}/examples/korvante.ini" ini)
string(REPLACE "/var/tmp/korvante" "/var/log/korvante/korvante" ini "${ini}")
file(WRITE "${staging}/korvante.ini" "${ini}")

set(conf "${KORVANTE_SYSCONFDIR}/korvante")
foreach(name korvante.ini messages.txt reply-info.txt position-beacon.txt status.txt)
  if(EXISTS "$ENV{DESTDIR}${conf}/${name}")
    message(STATUS "Kept: $ENV{DESTDIR}${conf}/${name}")
    continue()
  endif()
  if(name STREQUAL "korvante.ini")
    set(source "${staging}/korvante.ini")
  else()
    set(source "${KORVANTE_SOURCE_DIR}/examples/${name}")
  endif()
  file(INSTALL "${source}" DESTINATION "${conf}"
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()

# The systemd user units (korvane-service.service, korvane-watch.service) in lib/systemd/user of
# the install prefix: /usr/lib/systemd/user in the Debian package. Their ExecStart= names the
# programs where this install puts them, so the units are written at install time, when
# `cmake --install --prefix` or cpack has chosen the prefix (each destination its own copy, so
# that two installs at the same time do not mix). The program's path is quoted, with systemd's
# specifier and escape characters escaped, so that a prefix with a space or a % works.
set(KORVANE_SYSTEMD_UNITS korvane-service korvane-watch)
# What both units take to run confined: no privileges, a read-only system, a private /tmp, only
# the address families they use (AF_UNIX for the journal and the readiness message).
set(KORVANE_UNIT_HARDENING "NoNewPrivileges=yes
UMask=0077
ProtectSystem=strict
PrivateTmp=yes
PrivateDevices=yes
PrivateUsers=yes
PrivateIPC=yes
DevicePolicy=closed
ProtectKernelTunables=yes
ProtectKernelModules=yes
ProtectKernelLogs=yes
ProtectControlGroups=yes
ProtectClock=yes
ProtectHostname=yes
ProtectProc=invisible
ProcSubset=pid
RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6
RestrictNamespaces=yes
RestrictRealtime=yes
RestrictSUIDSGID=yes
LockPersonality=yes
MemoryDenyWriteExecute=yes
RemoveIPC=yes
KeyringMode=private
CapabilityBoundingSet=
AmbientCapabilities=
SystemCallArchitectures=native
SystemCallFilter=@system-service
SystemCallFilter=~@privileged @resources
SystemCallErrorNumber=EPERM")
foreach(unit ${KORVANE_SYSTEMD_UNITS})
    install(CODE "
        set(KORVANE_UNIT_BINDIR \"\${CMAKE_INSTALL_PREFIX}/bin\")
        string(REPLACE \"\\\\\" \"\\\\\\\\\" KORVANE_UNIT_BINDIR \"\${KORVANE_UNIT_BINDIR}\")
        string(REPLACE \"\\\"\" \"\\\\\\\"\" KORVANE_UNIT_BINDIR \"\${KORVANE_UNIT_BINDIR}\")
        string(REPLACE \"%\" \"%%\" KORVANE_UNIT_BINDIR \"\${KORVANE_UNIT_BINDIR}\")
        set(KORVANE_UNIT_HARDENING [==[${KORVANE_UNIT_HARDENING}]==])
        string(MD5 _destination \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
        set(_unit \"${CMAKE_BINARY_DIR}/systemd/\${_destination}/${unit}.service\")
        configure_file(\"${CMAKE_SOURCE_DIR}/packaging/systemd/${unit}.service.in\" \"\${_unit}\" @ONLY)
        file(INSTALL \"\${_unit}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/user\"
             FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
        file(REMOVE_RECURSE \"${CMAKE_BINARY_DIR}/systemd/\${_destination}\")" COMPONENT cli)
endforeach()

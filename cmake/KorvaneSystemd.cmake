# The systemd user units (korvane-service.service, korvane-watch.service) in lib/systemd/user of
# the install prefix: /usr/lib/systemd/user in the Debian package. Their ExecStart= names the
# programs where this install puts them, so the units are written at install time, when
# `cmake --install --prefix` or cpack has chosen the prefix (each destination its own copy, so
# that two installs at the same time do not mix).
set(KORVANE_SYSTEMD_UNITS korvane-service korvane-watch)
foreach(unit ${KORVANE_SYSTEMD_UNITS})
    install(CODE "
        set(KORVANE_UNIT_BINDIR \"\${CMAKE_INSTALL_PREFIX}/bin\")
        string(MD5 _destination \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
        set(_unit \"${CMAKE_BINARY_DIR}/systemd/\${_destination}/${unit}.service\")
        configure_file(\"${CMAKE_SOURCE_DIR}/packaging/systemd/${unit}.service.in\" \"\${_unit}\" @ONLY)
        file(INSTALL \"\${_unit}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/user\"
             FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
        file(REMOVE_RECURSE \"${CMAKE_BINARY_DIR}/systemd/\${_destination}\")")
endforeach()

# Run by the install: writes the desktop entry with the installed program's full path
# (the prefix is known only now) and installs it. Expects _orv_entry (the entry, whose
# ".in" the build made), _orv_bindir and _orv_apps (install folders, maybe relative).
foreach(_orv_v _orv_bindir _orv_apps)
  if(NOT IS_ABSOLUTE "${${_orv_v}}")
    set(${_orv_v} "${CMAKE_INSTALL_PREFIX}/${${_orv_v}}")
  endif()
endforeach()
# Exec is a command line: the path is quoted when it needs it, with a backslash before
# each of \ " ` $ inside the quotes; then, as in every value of the entry, each backslash
# is written twice and "%" is written "%%". TryExec is the plain path.
set(_orv_bin "${_orv_bindir}/orvella")
set(_orv_exec "${_orv_bin}")
if(NOT _orv_bin MATCHES "^[A-Za-z0-9/._+,:@=-]+$")
  string(REPLACE "\\" "\\\\" _orv_exec "${_orv_exec}")
  foreach(_orv_c "\"" "`" "$")
    string(REPLACE "${_orv_c}" "\\${_orv_c}" _orv_exec "${_orv_exec}")
  endforeach()
  set(_orv_exec "\"${_orv_exec}\"")
endif()
string(REPLACE "\\" "\\\\" _orv_exec "${_orv_exec}")
string(REPLACE "%" "%%" _orv_exec "${_orv_exec}")
string(REPLACE "\\" "\\\\" _orv_try "${_orv_bin}")
file(READ "${_orv_entry}.in" _orv_text)
string(REPLACE "@ORVELLA_EXEC@" "${_orv_exec}" _orv_text "${_orv_text}")
string(REPLACE "@ORVELLA_TRY_EXEC@" "${_orv_try}" _orv_text "${_orv_text}")
file(WRITE "${_orv_entry}" "${_orv_text}")
file(INSTALL DESTINATION "${_orv_apps}" TYPE FILE FILES "${_orv_entry}")

# Run first by every install of the program (`make install`, `cmake --install`): notes
# in the build directory the folders this install is about to create, so that
# scripts/uninstall can remove them again once they are empty. It finds them by a dry
# run of the same install into a scratch folder. Expects _orv_build (the build directory).
if(DEFINED ENV{ORV_INSTALL_DRY_RUN})
  return()  # this is the dry run
endif()
set(_orv_dirs_file "${_orv_build}/install_dirs.txt")
set(_orv_stage "${_orv_build}/install-dry-run")

# Folders noted by an earlier install under the same DESTDIR stay noted: installed over,
# they exist now but are still ours.
set(_orv_noted "")
if(EXISTS "${_orv_dirs_file}" AND EXISTS "${_orv_build}/install_destdir.txt")
  file(READ "${_orv_build}/install_destdir.txt" _orv_old_destdir)
  if(_orv_old_destdir STREQUAL "$ENV{DESTDIR}")
    file(STRINGS "${_orv_dirs_file}" _orv_noted)
  endif()
endif()

file(REMOVE_RECURSE "${_orv_stage}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env ORV_INSTALL_DRY_RUN=1 "DESTDIR=${_orv_stage}"
          "${CMAKE_COMMAND}" --install "${_orv_build}" --prefix "${CMAKE_INSTALL_PREFIX}"
  RESULT_VARIABLE _orv_rc OUTPUT_QUIET ERROR_VARIABLE _orv_err)
if(NOT _orv_rc EQUAL 0)
  file(REMOVE_RECURSE "${_orv_stage}")
  message(FATAL_ERROR "the dry run of the install failed: ${_orv_err}")
endif()
file(GLOB_RECURSE _orv_all LIST_DIRECTORIES true "${_orv_stage}/*")
foreach(_orv_path IN LISTS _orv_all)
  if(IS_DIRECTORY "${_orv_path}" AND NOT IS_SYMLINK "${_orv_path}")
    string(LENGTH "${_orv_stage}" _orv_n)
    string(SUBSTRING "${_orv_path}" ${_orv_n} -1 _orv_dir)
    if(NOT EXISTS "$ENV{DESTDIR}${_orv_dir}")
      list(APPEND _orv_noted "${_orv_dir}")
    endif()
  endif()
endforeach()
file(REMOVE_RECURSE "${_orv_stage}")
list(REMOVE_DUPLICATES _orv_noted)
list(SORT _orv_noted)
list(JOIN _orv_noted "\n" _orv_text)
if(_orv_noted)
  string(APPEND _orv_text "\n")
endif()
file(WRITE "${_orv_dirs_file}" "${_orv_text}")

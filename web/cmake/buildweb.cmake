# Builds the web front end with Vite into DIST and zips it into ZIP with
# index.html and version.txt at the zip's root. Run with cmake -P and
# -DNPM=... -DSOURCE_DIR=... -DDIST=... -DZIP=...
# Entries are listed in sorted order with a fixed time stamp, so the same
# sources give the same zip.

foreach(_var NPM SOURCE_DIR DIST ZIP)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "buildweb.cmake: ${_var} is not set")
  endif()
endforeach()

if(NOT EXISTS "${SOURCE_DIR}/node_modules/.bin/vite")
  message(FATAL_ERROR "The web front end's npm packages are missing: run scripts/deps.sh (it runs npm ci in web/).")
endif()

file(REMOVE_RECURSE "${DIST}")
execute_process(
  COMMAND "${NPM}" run --silent build -- --outDir "${DIST}" --emptyOutDir --logLevel warn
  WORKING_DIRECTORY "${SOURCE_DIR}"
  RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "The Vite build of the web front end failed (${_rc})")
endif()

foreach(_required index.html version.txt)
  if(NOT EXISTS "${DIST}/${_required}")
    message(FATAL_ERROR "The web build has no ${_required} at its root")
  endif()
endforeach()
file(READ "${DIST}/version.txt" _version)
if(NOT _version STREQUAL "100000060")
  message(FATAL_ERROR "version.txt must hold exactly 100000060 without a line break, not '${_version}'")
endif()

file(GLOB_RECURSE _files RELATIVE "${DIST}" "${DIST}/*")
list(SORT _files)
list(JOIN _files "\n" _list)
set(_list_file "${DIST}/../webfrontend.files")
file(WRITE "${_list_file}" "${_list}\n")
file(REMOVE "${ZIP}.tmp")
execute_process(
  # Zip stores local times: a fixed zone keeps the bytes the same everywhere.
  COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC
          "${CMAKE_COMMAND}" -E tar cf "${ZIP}.tmp" --format=zip "--mtime=2020-01-01 00:00:00 UTC" --files-from=${_list_file}
  WORKING_DIRECTORY "${DIST}"
  RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "Zipping the web front end failed (${_rc})")
endif()
file(RENAME "${ZIP}.tmp" "${ZIP}")

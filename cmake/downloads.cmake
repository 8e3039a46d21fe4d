# Third-party sources fetched by the build are kept in one folder between builds: the URL library's
# archive, pinned by its SHA-256 (the hash, not the transport, vouches for the bytes), and, for a
# bundled libcurl, OpenSSL or zlib, Debian's source packages, which apt checked against the archive's
# signed index.
set(WOX_DOWNLOAD_DIR "${CMAKE_SOURCE_DIR}/.cache/downloads" CACHE PATH
    "Where fetched third-party archives are kept between builds")

# Ships the licence text `file` of the third-party part `part` built into the binaries: a wheel
# carries it in its metadata folder, beside the project's own, as licenses/<part>/<file name>.
function(wox_install_license part file)
  if(DEFINED SKBUILD_METADATA_DIR)
    install(FILES "${file}" DESTINATION "${SKBUILD_METADATA_DIR}/licenses/${part}")
  endif()
endfunction()

# Extracts `archive` into `dest`, which then is the archive's one top-level folder.
function(wox_extract_tree archive dest)
  set(scratch "${dest}.extract")
  file(REMOVE_RECURSE "${scratch}" "${dest}")
  file(ARCHIVE_EXTRACT INPUT "${archive}" DESTINATION "${scratch}")
  file(GLOB top LIST_DIRECTORIES true "${scratch}/*")
  list(LENGTH top count)
  if(NOT count EQUAL 1 OR NOT IS_DIRECTORY "${top}")
    message(FATAL_ERROR "${archive} does not hold one top-level folder")
  endif()
  file(RENAME "${top}" "${dest}")
  file(REMOVE_RECURSE "${scratch}")
endfunction()

# The third-party sources built into the binaries, and their record in a wheel.
include("${CMAKE_CURRENT_LIST_DIR}/third-party.cmake")

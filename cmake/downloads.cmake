# Third-party sources fetched by the build are kept in one folder between builds: the URL library's
# archive, pinned by its SHA-256 (the hash, not the transport, vouches for the bytes), and, for a
# bundled libcurl, Debian's source package, which apt checked against the archive's signed index.
set(WOX_DOWNLOAD_DIR "${CMAKE_SOURCE_DIR}/.cache/downloads" CACHE PATH
    "Where fetched third-party archives are kept between builds")

# Ships the licence text `file` of the third-party part `part` built into the binaries: a wheel
# carries it in its metadata folder, beside the project's own, as licenses/<part>/<file name>.
function(wox_install_license part file)
  if(DEFINED SKBUILD_METADATA_DIR)
    install(FILES "${file}" DESTINATION "${SKBUILD_METADATA_DIR}/licenses/${part}")
  endif()
endfunction()

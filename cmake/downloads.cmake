# Third-party sources fetched by the build are kept in one folder between builds: the URL library's
# archive, pinned by its SHA-256 (the hash, not the transport, vouches for the bytes), and, for a
# bundled libcurl, Debian's source package, which apt checked against the archive's signed index.
set(WOX_DOWNLOAD_DIR "${CMAKE_SOURCE_DIR}/.cache/downloads" CACHE PATH
    "Where fetched third-party archives are kept between builds")

# Removes a kept copy of `path` whose SHA-256 is not `sha256`, so that it is fetched again.
function(wox_drop_unless_pinned path sha256)
  if(EXISTS "${path}")
    file(SHA256 "${path}" have)
    if(NOT have STREQUAL sha256)
      file(REMOVE "${path}")
    endif()
  endif()
endfunction()

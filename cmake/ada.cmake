# The WHATWG URL parser ada, from the single-file amalgamation (ada.h + ada.cpp) that ships in
# the ada-url source distribution on PyPI (cmake/ada-archive.cmake pins it). pip fetches the
# archive; its SHA-256 is checked before anything in it is used. Nothing of it is committed.
include("${CMAKE_CURRENT_LIST_DIR}/ada-archive.cmake")

# A source distribution made by `make sdist` carries the archive in third_party/; a build from it
# fetches nothing, and so builds offline. Otherwise the archive is kept in WOX_DOWNLOAD_DIR.
set(_ada_archive "${CMAKE_SOURCE_DIR}/third_party/${WOX_ADA_ARCHIVE_NAME}")
if(EXISTS "${_ada_archive}")
  wox_ada_archive_is_pinned("${_ada_archive}" _ada_pinned)
  if(NOT _ada_pinned)
    file(SHA256 "${_ada_archive}" _ada_hash)
    message(FATAL_ERROR "${_ada_archive} has SHA-256 ${_ada_hash}, expected ${WOX_ADA_SHA256}")
  endif()
else()
  # The build's own interpreter has pip (pyproject.toml asks for it in isolated builds); any other
  # interpreter with pip can fetch the archive as well, so those on PATH are tried next.
  find_program(_ada_python3 NAMES python3)
  find_program(_ada_python NAMES python)
  wox_fetch_ada_archive("${WOX_DOWNLOAD_DIR}" "${Python_EXECUTABLE}" "${_ada_python3}"
                        "${_ada_python}")
  set(_ada_archive "${WOX_DOWNLOAD_DIR}/${WOX_ADA_ARCHIVE_NAME}")
endif()

set(_ada_dir "${CMAKE_BINARY_DIR}/_deps/ada_url-${WOX_ADA_VERSION}")
if(NOT EXISTS "${_ada_dir}/ada_url/ada.cpp" OR NOT EXISTS "${_ada_dir}/ada_url/.wox-ostream"
   OR NOT EXISTS "${_ada_dir}/LICENSE")
  file(REMOVE_RECURSE "${_ada_dir}")
  file(ARCHIVE_EXTRACT INPUT "${_ada_archive}" DESTINATION "${CMAKE_BINARY_DIR}/_deps"
       PATTERNS "ada_url-${WOX_ADA_VERSION}/ada_url/ada.h" "ada_url-${WOX_ADA_VERSION}/ada_url/ada.cpp"
                "ada_url-${WOX_ADA_VERSION}/LICENSE")
  # One edit: the header includes <iostream> where it only needs <ostream>. With GCC 12 every
  # file that includes <iostream> carries a static std::ios_base::Init, which links the standard
  # streams and all their locale facets into our binaries and builds them when a binary is
  # loaded: about 1 MB more resident memory for `import shared` and the network library.
  file(READ "${_ada_dir}/ada_url/ada.h" _ada_header)
  set(_ada_iostream "#include <optional>\n#include <iostream>\n\n#if ADA_TESTING")
  string(FIND "${_ada_header}" "${_ada_iostream}" _ada_at)
  if(_ada_at EQUAL -1)
    message(FATAL_ERROR "ada.h ${WOX_ADA_VERSION}: the <iostream> include to replace is not there")
  endif()
  string(REPLACE "${_ada_iostream}" "#include <optional>\n#include <ostream>\n\n#if ADA_TESTING"
         _ada_header "${_ada_header}")
  file(WRITE "${_ada_dir}/ada_url/ada.h" "${_ada_header}")
  file(TOUCH "${_ada_dir}/ada_url/.wox-ostream")
endif()

add_library(wox_ada STATIC "${_ada_dir}/ada_url/ada.cpp")
target_include_directories(wox_ada SYSTEM PUBLIC "${_ada_dir}/ada_url")
target_compile_options(wox_ada PRIVATE -w)
wox_install_license(ada "${_ada_dir}/LICENSE")

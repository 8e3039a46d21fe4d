# A build for an older glibc than the build machine's, with the C and C++ compilers of zig (the
# `ziglang` package from PyPI), which carry the headers and the symbol versions of any glibc
# release, so that the binaries need nothing newer than WOX_ZIG_TARGET's glibc:
#   -DCMAKE_TOOLCHAIN_FILE=cmake/zig-toolchain.cmake [-DWOX_ZIG_TARGET=x86_64-linux-gnu.2.28]
# zig is the one beside the ziglang package of Python_EXECUTABLE (or python3), or WOX_ZIG.
#
# C++ code gets zig's libc++ and libc++abi, linked statically. The unwinder stays the shared
# libgcc_s.so.1 of every glibc system, never zig's static libunwind: glibc's pthread_exit unwinds a
# thread with libgcc_s (the interpreter ends a daemon thread that is inside a call at exit that
# way), and frames whose personality routine then calls a second unwinder's functions on a context
# it did not make crash the process. So each shared object is linked with libgcc_s.so.1 named
# ahead of zig's libraries: its _Unwind_* functions are then defined by the time libc++abi asks
# for them, and no member of zig's libunwind.a is taken.
set(WOX_ZIG_TARGET "x86_64-linux-gnu.2.28" CACHE STRING
    "zig's target: architecture-linux-gnu.<oldest glibc version to run on>")
set(WOX_ZIG "" CACHE FILEPATH "The zig executable (default: the one of the ziglang package)")
set(WOX_LIBGCC_S "" CACHE FILEPATH
    "The target's libgcc_s.so.1 to link against (default: gcc's, or Debian's for another architecture)")

string(REGEX MATCH "^[^-]+" _zig_arch "${WOX_ZIG_TARGET}")
if(NOT _zig_arch STREQUAL CMAKE_HOST_SYSTEM_PROCESSOR)
  set(CMAKE_SYSTEM_NAME Linux)
  set(CMAKE_SYSTEM_PROCESSOR "${_zig_arch}")
endif()

# The compiler wrappers are written once, by the first configuration of the top project; the
# projects of CMake's checks get their folder passed on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WOX_ZIG_TOOLS)
if(NOT WOX_ZIG_TOOLS)
  if(NOT WOX_ZIG)
    set(_zig_python "${Python_EXECUTABLE}")
    if(NOT _zig_python)
      find_program(_zig_python NAMES python3 REQUIRED)
    endif()
    execute_process(
      COMMAND "${_zig_python}" -c
              "import pathlib, ziglang; print(pathlib.Path(ziglang.__file__).with_name('zig'))"
      OUTPUT_VARIABLE _zig OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _zig_rc)
    if(NOT _zig_rc EQUAL 0 OR NOT EXISTS "${_zig}")
      message(FATAL_ERROR "cmake/zig-toolchain.cmake: ${_zig_python} has no ziglang package "
                          "(pip install -r requirements-wheel.txt), and WOX_ZIG names no zig")
    endif()
    set(WOX_ZIG "${_zig}" CACHE FILEPATH "" FORCE)
  endif()
  if(NOT WOX_LIBGCC_S)
    if(NOT _zig_arch STREQUAL CMAKE_HOST_SYSTEM_PROCESSOR)
      # Another architecture's: on Debian, from Debian's libgcc-s1 for it, fetched with apt-get
      # without adding the architecture to the system (cmake/debian-library.sh).
      set(_zig_debian_arch "${_zig_arch}")
      if(_zig_arch STREQUAL "aarch64")
        set(_zig_debian_arch arm64)
      elseif(_zig_arch STREQUAL "x86_64")
        set(_zig_debian_arch amd64)
      endif()
      execute_process(
        COMMAND sh "${CMAKE_CURRENT_LIST_DIR}/debian-library.sh" "${_zig_debian_arch}" libgcc-s1
                "lib/${_zig_arch}-linux-gnu/libgcc_s.so.1" "${CMAKE_BINARY_DIR}/zig-tools/${_zig_arch}"
        OUTPUT_VARIABLE _zig_libgcc_s OUTPUT_STRIP_TRAILING_WHITESPACE
        ERROR_VARIABLE _zig_libgcc_error RESULT_VARIABLE _zig_rc)
      if(NOT _zig_rc EQUAL 0 OR NOT EXISTS "${_zig_libgcc_s}")
        message(FATAL_ERROR "cmake/zig-toolchain.cmake: name the ${_zig_arch} libgcc_s.so.1 to "
                            "link against with WOX_LIBGCC_S; Debian's could not be fetched:\n"
                            "${_zig_libgcc_error}")
      endif()
      set(WOX_LIBGCC_S "${_zig_libgcc_s}" CACHE FILEPATH "" FORCE)
    endif()
  endif()
  if(NOT WOX_LIBGCC_S)
    execute_process(COMMAND gcc -print-file-name=libgcc_s.so.1
                    OUTPUT_VARIABLE _zig_libgcc_s OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${_zig_libgcc_s}" OR NOT EXISTS "${_zig_libgcc_s}")
      message(FATAL_ERROR "cmake/zig-toolchain.cmake: gcc knows no libgcc_s.so.1; name one "
                          "with WOX_LIBGCC_S")
    endif()
    set(WOX_LIBGCC_S "${_zig_libgcc_s}" CACHE FILEPATH "" FORCE)
  endif()
  set(_zig_tools "${CMAKE_BINARY_DIR}/zig-tools")
  foreach(_zig_driver IN ITEMS cc c++)
    # zig's undefined-behaviour checks are on for code built without -O; the build turns on what
    # it wants itself.
    file(WRITE "${_zig_tools}/${_zig_driver}"
"#!/bin/sh
# zig ${_zig_driver} for ${WOX_ZIG_TARGET}; a shared object links libgcc_s.so.1's unwinder.
for arg do
  if [ \"\$arg\" = -shared ]; then
    exec '${WOX_ZIG}' ${_zig_driver} -target ${WOX_ZIG_TARGET} -fno-sanitize=undefined \\
      '${WOX_LIBGCC_S}' \"\$@\"
  fi
done
exec '${WOX_ZIG}' ${_zig_driver} -target ${WOX_ZIG_TARGET} -fno-sanitize=undefined \"\$@\"
")
    file(CHMOD "${_zig_tools}/${_zig_driver}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
         GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endforeach()
  set(WOX_ZIG_TOOLS "${_zig_tools}" CACHE INTERNAL "Folder of the zig compiler wrappers")
endif()
set(CMAKE_C_COMPILER "${WOX_ZIG_TOOLS}/cc")
set(CMAKE_CXX_COMPILER "${WOX_ZIG_TOOLS}/c++")

# Toolchain for Mirvale's Windows build: the compilers of the Qt recipe beside
# this file, plus the cross-built Qt and libvterm (MIRVALE_WIN_PREFIX), the
# static OpenSSL, libyaml and libxcrypt of `serve` (MIRVALE_WIN_EXTRA_PREFIX,
# made by prepare-extra) and the host's Qt tools (moc, rcc) that a cross
# build of Qt 6 runs.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64-posix.cmake)
if(NOT MIRVALE_WIN_PREFIX)
  set(MIRVALE_WIN_PREFIX /opt/qt6-mingw)
endif()
if(NOT MIRVALE_WIN_EXTRA_PREFIX)
  set(MIRVALE_WIN_EXTRA_PREFIX /opt/mirvale-mingw-extra)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MIRVALE_WIN_PREFIX MIRVALE_WIN_EXTRA_PREFIX)
list(PREPEND CMAKE_FIND_ROOT_PATH ${MIRVALE_WIN_PREFIX} ${MIRVALE_WIN_EXTRA_PREFIX})
list(PREPEND CMAKE_PREFIX_PATH ${MIRVALE_WIN_PREFIX} ${MIRVALE_WIN_EXTRA_PREFIX})
# FindOpenSSL: the static libraries there, never a DLL's import library.
set(OPENSSL_ROOT_DIR ${MIRVALE_WIN_EXTRA_PREFIX})
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")

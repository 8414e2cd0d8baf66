# Toolchain for Mirvale's Windows build: the compilers of the Qt recipe beside
# this file, plus the cross-built Qt and libvterm (MIRVALE_WIN_PREFIX) and the
# host's Qt tools (moc, rcc) that a cross build of Qt 6 runs.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64-posix.cmake)
if(NOT MIRVALE_WIN_PREFIX)
  set(MIRVALE_WIN_PREFIX /opt/qt6-mingw)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MIRVALE_WIN_PREFIX)
list(PREPEND CMAKE_FIND_ROOT_PATH ${MIRVALE_WIN_PREFIX})
list(PREPEND CMAKE_PREFIX_PATH ${MIRVALE_WIN_PREFIX})
set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")

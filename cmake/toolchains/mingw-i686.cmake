# Cross build for 32-bit Windows with MinGW-w64: the real target of brenvik.dll,
# whose Visual Basic exports use stdcall.
set(BRENVIK_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# 32-bit x86 Linux with the host's GCC and -m32 (Debian's g++-multilib). The
# programs run under qemu-i386-static (qemu-user-static), CTest's tests and the
# programs they start alike, whether or not the kernel runs 32-bit programs by
# itself. GoogleTest is built here for this target from its sources
# (BRENVIK_GTEST_SOURCE_DIR, set by the i386 preset).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(BRENVIK_I386_EMULATOR NAMES qemu-i386-static qemu-i386)
  if(NOT BRENVIK_I386_EMULATOR)
    message(FATAL_ERROR "qemu-i386-static not found: scripts/install-deps g++-multilib qemu-user-static")
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BRENVIK_I386_EMULATOR})
endif()

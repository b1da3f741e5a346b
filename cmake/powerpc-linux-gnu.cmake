# 32-bit big-endian PowerPC Linux with the distribution's cross compiler
# (g++-powerpc-linux-gnu); programs run under user-mode emulation (qemu-user),
# so ctest runs the suite unchanged.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

set(BPFDUMP_TARGET_TRIPLE powerpc-linux-gnu)
set(BPFDUMP_SYSROOT /usr/${BPFDUMP_TARGET_TRIPLE})

set(CMAKE_C_COMPILER ${BPFDUMP_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${BPFDUMP_TARGET_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH ${BPFDUMP_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc -L ${BPFDUMP_SYSROOT})

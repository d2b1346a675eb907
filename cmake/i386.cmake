# A 32-bit x86 build on an x86-64 Linux host with a multilib compiler:
#   cmake -S . -B build-i386 --toolchain cmake/i386.cmake
# Everything the tree builds (the library, the platform, the tests, the
# examples) comes out as i386 code.  The host's GoogleTest is a 64-bit
# library, so a test build also names GoogleTest's sources
# (-DTARNWELL_GTEST_SOURCE_DIR=...) and builds them in its own build folder.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_ASM_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)

# Libraries are looked for among the host's 32-bit ones, never the 64-bit
# ones of the default search path.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set_property(GLOBAL PROPERTY FIND_LIBRARY_USE_LIB64_PATHS OFF)
set_property(GLOBAL PROPERTY FIND_LIBRARY_USE_LIB32_PATHS ON)

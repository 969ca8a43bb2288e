# Cross build for 64-bit Arm Linux with Debian's cross compilers, against the arm64 libraries that
# multiarch installs beside the host's (scripts/setup.sh). CTest and test discovery run the test
# executables under qemu-user, with the cross toolchain's directory as the target's root.
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(HUSHCUT_TARGET_TRIPLET aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${HUSHCUT_TARGET_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${HUSHCUT_TARGET_TRIPLET}-g++)

# Packages, libraries and pkg-config files come from the arm64 multiarch directories only, never
# from the host's.
set(CMAKE_LIBRARY_ARCHITECTURE ${HUSHCUT_TARGET_TRIPLET})
set(ENV{PKG_CONFIG_LIBDIR}
    "/usr/lib/${HUSHCUT_TARGET_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The loader and the C library must come from one build. The arm64 C library that multiarch
# installs (a dependency of the arm64 yyjson) is a different build from the cross one the
# executables are linked against, and a mix of the two hangs at the first thread; the cross
# libraries are therefore searched first. yyjson is found in the multiarch directory after them.
find_program(HUSHCUT_QEMU NAMES qemu-aarch64-static qemu-aarch64)
if(HUSHCUT_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HUSHCUT_QEMU} -L /usr/${HUSHCUT_TARGET_TRIPLET}
      -E LD_LIBRARY_PATH=/usr/${HUSHCUT_TARGET_TRIPLET}/lib)
endif()

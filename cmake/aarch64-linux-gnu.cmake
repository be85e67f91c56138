# Cross build for arm64 with Debian's multiarch packages: the aarch64 cross compiler
# (g++-aarch64-linux-gnu), the arm64 libraries (qt6-base-dev:arm64, portaudio19-dev:arm64,
# libgtest-dev:arm64) and the machine's own moc, uic and rcc. Tests run under qemu-aarch64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Qt's build tools are the host's.
set(QT_HOST_PATH /usr)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# The arm64 libraries live in the multiarch folders of the machine's own root.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# CTest runs the test programs through the emulator; -L / finds the arm64 loader and libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /)

# Cross-compiles the Windows flavour (x86_64) with Debian's mingw-w64 and runs
# its programs under Wine. Posix threads give std::thread and std::jthread;
# -static leaves the .exe without DLLs beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TVQ_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TVQ_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TVQ_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TVQ_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TVQ_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# In C++23 mode GCC 12's <typeinfo> defines type_info::operator== inline,
# and mingw's static libstdc++ defines it once more (tinfo.o): any use of
# typeid equality (Asio's services, for one) then fails to link. The two
# definitions are the same function. Duplicates in our own code still fail
# the native build.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--allow-multiple-definition")

# A bare "wine" would be resolved against the project folder.
find_program(TVQ_WINE wine REQUIRED NO_CMAKE_FIND_ROOT_PATH)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TVQ_WINE})

add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

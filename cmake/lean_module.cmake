# ifr42_lean_module(TARGET [LIBRARIES system-library...])
#
# Makes the Windows DLL TARGET a module that does only our work, as the
# plug-in and the WIC codec both must be: they are loaded into other
# people's processes (a viewer, Explorer), so loading one runs nothing of
# its own.
#
# - Our DllMain is the entry point and the C runtime's start-up code is
#   left out: no TLS directory, no constructors, nothing run at load. The
#   module imports KERNEL32 and msvcrt, the system DLLs named in LIBRARIES,
#   and takes from libgcc only what the compiler calls (64-bit division,
#   the stack probe).
# - ASLR and DEP are asked for, not left to the linker's defaults (and on
#   x86-64 the high-entropy address space).
# - 32-bit code carries no unwind tables: nothing in the module unwinds.
# - It is shipped stripped; the debug information stays in the build tree
#   as TARGET's file name plus .debug, linked by name from the module, for
#   anyone who has to read a crash.
#
# tests/lean_module_checks.sh checks all of it in the built file, for the
# module checks of both DLLs (tests/check_module.sh,
# tests/wic/check_wic_module.sh).
function(ifr42_lean_module target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LIBRARIES")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "ifr42_lean_module: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT CMAKE_OBJCOPY)
        message(FATAL_ERROR "ifr42_lean_module: no objcopy for this toolchain")
    endif()

    target_compile_options(${target} PRIVATE -g)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        # DllMain is __stdcall on i686: its symbol carries the decoration.
        set(entry _DllMain@12)
        target_compile_options(${target} PRIVATE -fno-asynchronous-unwind-tables)
    else()
        set(entry DllMain)
        target_link_options(${target} PRIVATE -Wl,--high-entropy-va)
    endif()
    target_link_options(${target} PRIVATE
        -nostartfiles -nodefaultlibs -static-libgcc
        -Wl,-e,${entry} -Wl,--dynamicbase,--nxcompat)
    target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} kernel32 msvcrt gcc)

    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
        COMMAND ${CMAKE_OBJCOPY} --strip-all $<TARGET_FILE:${target}>
        COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug $<TARGET_FILE:${target}>
        WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
        VERBATIM)
endfunction()

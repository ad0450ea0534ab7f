# The flags Debian builds its packages with (dpkg-buildflags with
# hardening=+all on amd64): fortified libc calls, stack protector, format
# checks, full RELRO with immediate binding, and position-independent programs;
# with the stack-clash protection that hardening-check looks for too.
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_compile_options(-fstack-protector-strong -fstack-clash-protection -Wformat -Werror=format-security)
# Fortified calls need the optimiser; a debug build would only warn.
add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
add_link_options(-Wl,-z,relro -Wl,-z,now)

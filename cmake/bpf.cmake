# BPF programs compiled at build time: `purlow_bpf_skeleton(NAME SOURCE)` builds
# SOURCE (a *.bpf.c) with clang for the BPF target against a vmlinux.h made from
# this kernel's BTF (the program is CO-RE: libbpf relocates its field offsets
# for the kernel it runs on), and generates the libbpf skeleton "NAME.skel.h".
# NAME becomes an interface library that carries the skeleton's folder and
# libbpf; the skeleton's functions are NAME__open_and_load, NAME__destroy, ...
pkg_check_modules(LIBBPF REQUIRED IMPORTED_TARGET libbpf)
find_program(PURLOW_CLANG_BPF NAMES clang clang-14 REQUIRED)
find_program(PURLOW_BPFTOOL NAMES bpftool PATHS /usr/sbin /usr/local/sbin REQUIRED)
set(PURLOW_KERNEL_BTF "/sys/kernel/btf/vmlinux" CACHE FILEPATH "The kernel type information vmlinux.h is made from")

set(PURLOW_BPF_DIR ${CMAKE_BINARY_DIR}/bpf)
add_custom_command(
  OUTPUT ${PURLOW_BPF_DIR}/vmlinux.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PURLOW_BPF_DIR}
  COMMAND ${PURLOW_BPFTOOL} btf dump file ${PURLOW_KERNEL_BTF} format c > ${PURLOW_BPF_DIR}/vmlinux.h
  COMMENT "Kernel types for BPF programs (vmlinux.h)"
  VERBATIM)
add_custom_target(purlow_vmlinux_h DEPENDS ${PURLOW_BPF_DIR}/vmlinux.h)

# The BPF target's own flags: no sanitizers, no host launcher; the multiarch
# folder holds asm/types.h.
set(PURLOW_BPF_ARCH_INCLUDE "/usr/include/${CMAKE_LIBRARY_ARCHITECTURE}")
if(NOT CMAKE_LIBRARY_ARCHITECTURE)
  set(PURLOW_BPF_ARCH_INCLUDE "/usr/include/x86_64-linux-gnu")
endif()

function(purlow_bpf_skeleton name source)
  get_filename_component(_src ${source} ABSOLUTE)
  set(_dir ${CMAKE_CURRENT_BINARY_DIR}/bpf)
  set(_obj ${_dir}/${name}.bpf.o)
  set(_skel ${_dir}/${name}.skel.h)
  add_custom_command(
    OUTPUT ${_obj}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
    COMMAND ${PURLOW_CLANG_BPF} -g -O2 -Wall -target bpf -D__TARGET_ARCH_x86
            -I${PURLOW_BPF_DIR} -I${PROJECT_SOURCE_DIR} -I${PURLOW_BPF_ARCH_INCLUDE}
            -MD -MF ${_obj}.d -c ${_src} -o ${_obj}
    DEPENDS ${_src} ${PURLOW_BPF_DIR}/vmlinux.h purlow_vmlinux_h
    # The headers it includes (Ninja reads no IMPLICIT_DEPENDS).
    DEPFILE ${_obj}.d
    COMMENT "BPF program ${name}"
    VERBATIM)
  add_custom_command(
    OUTPUT ${_skel}
    COMMAND ${PURLOW_BPFTOOL} gen skeleton ${_obj} name ${name} > ${_skel}
    DEPENDS ${_obj}
    COMMENT "BPF skeleton ${name}.skel.h"
    VERBATIM)
  add_custom_target(${name}_skeleton DEPENDS ${_skel})
  add_library(${name} INTERFACE)
  add_dependencies(${name} ${name}_skeleton)
  target_include_directories(${name} INTERFACE ${_dir})
  target_link_libraries(${name} INTERFACE PkgConfig::LIBBPF)
endfunction()

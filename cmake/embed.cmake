# purlow_embed(TARGET SYMBOL FILE): links FILE's bytes into TARGET as the
# constant arrays SYMBOL[] .. SYMBOL_end[] (C linkage), and defines for
# TARGET's sources SYMBOL_SOURCE (FILE's path) and SYMBOL_SHA256 (its SHA-256
# in hex): where the system holds the same file, the app can read that one
# instead. They are kept apart from the bytes, whose pages a read of them
# would bring in.
enable_language(ASM)
function(purlow_embed target symbol file)
  set(asm ${CMAKE_CURRENT_BINARY_DIR}/embed_${symbol}.S)
  file(WRITE ${asm}.in
    ".section .rodata\n.balign 16\n.global ${symbol}\n.global ${symbol}_end\n"
    "${symbol}:\n.incbin \"${file}\"\n${symbol}_end:\n.byte 0\n"
    ".section .note.GNU-stack,\"\",@progbits\n")
  configure_file(${asm}.in ${asm} COPYONLY)
  set_source_files_properties(${asm} PROPERTIES OBJECT_DEPENDS ${file})
  target_sources(${target} PRIVATE ${asm})
  file(SHA256 ${file} sha256)
  # A changed file gives a new hash at the next configure.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  target_compile_definitions(${target} PRIVATE ${symbol}_SOURCE="${file}" ${symbol}_SHA256="${sha256}")
endfunction()

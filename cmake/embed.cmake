# purlow_embed(TARGET SYMBOL FILE): links FILE's bytes into TARGET as the
# constant arrays SYMBOL[] .. SYMBOL_end[] (C linkage).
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
endfunction()

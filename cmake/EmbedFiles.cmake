# pictavo_embed_files(<asm file> <symbol> <file> [<symbol> <file> …]) writes an assembly
# source that links each file into the program between <symbol> and <symbol>_end, followed
# by a zero byte, so that what the program carries can never go missing next to the binary.
function(pictavo_embed_files asm)
  set(pairs ${ARGN})
  set(text "")
  while(pairs)
    list(POP_FRONT pairs symbol file)
    string(APPEND text
      "    .section .rodata\n"
      "    .global ${symbol}\n    .global ${symbol}_end\n"
      "    .balign 16\n${symbol}:\n    .incbin \"${file}\"\n"
      "${symbol}_end:\n    .byte 0\n")
  endwhile()
  string(APPEND text "    .section .note.GNU-stack,\"\",@progbits\n")
  file(WRITE ${asm} "${text}")
endfunction()

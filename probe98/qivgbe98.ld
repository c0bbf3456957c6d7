/* Layout of QIVGBE98.DLL: code (with any constants it needs), the export table and the version
 * resource. No import table, no start-up lists, no writable data: the build checks that nothing
 * lands in .data or .bss. */
OUTPUT_FORMAT(pei-i386)
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + (__section_alignment__ < 0x1000 ? . : __section_alignment__) :
  {
    *(.text)
    *(SORT(.text$*))
    *(.text.*)
    *(.rdata)
    *(SORT(.rdata$*))
  }
  .edata BLOCK(__section_alignment__) : { *(.edata) }
  .rsrc BLOCK(__section_alignment__) : SUBALIGN(4) { KEEP(*(.rsrc)) KEEP(*(.rsrc$*)) }
  .reloc BLOCK(__section_alignment__) : { *(.reloc) }
  .data BLOCK(__section_alignment__) : { *(.data) *(.data2) *(SORT(.data$*)) }
  .bss BLOCK(__section_alignment__) : { *(.bss) *(COMMON) }
  /DISCARD/ : { *(.drectve) *(.note.GNU-stack) *(.comment) *(.eh_frame*) *(.pdata*) *(.debug*) *(.zdebug*) }
}

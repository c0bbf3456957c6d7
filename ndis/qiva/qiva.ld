/* QIVA.DOS: a 32-byte MZ header without relocations, then one load image that is one segment and
 * starts with the device header, the adapter context directly behind it. The resident part comes
 * first: what the handlers write (the context, the data, the stacks) ahead of all code, so that
 * stores seldom fall in memory that code is fetched from (x86 processors check each store against
 * the code they fetched from near it); then the code; the initialisation part follows at init_start, where the dynamic area begins once
 * initialisation is done. Rings and request blocks are written during initialisation, so the
 * code that runs after they are laid out (init_late, with the load-time code of the other files
 * in .load_text) and its stack lie behind the most that can be written there. Everything is in
 * the file (zeroed data included), so the image needs nothing beyond what DOS loads. The link fails when it does not fit 64 KiB. */
OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(device_header)

/* Slot information, transmit ring, request blocks and receive ring at 16 slots each. */
INIT_WRITTEN = 8 * 16 + 6 * 16 + 16 * 17 + 144 * 16 + 16 * 17;

SECTIONS
{
  INCLUDE mz.ld
  .image 0 : AT(32)
  {
    KEEP(*(.header))
    KEEP(*(.context))
    EXCLUDE_FILE(*init_early.o *config.o *init_late.o) *(.data .data.* .bss .bss.* COMMON)
    *(.stack)
    *(.text.entry)
    EXCLUDE_FILE(*init_early.o *config.o *init_late.o) *(.text .text.* .rodata .rodata.*)
    . = ALIGN(4);
    init_start = .;
    *init_early.o(.text .text.* .rodata .rodata.* .data .data.* .bss .bss.* COMMON)
    *config.o(.text .text.* .rodata .rodata.* .data .data.* .bss .bss.* COMMON)
    . = MAX(., init_start + INIT_WRITTEN);
    init_late_start = .;
    *init_late.o(.text .text.* .rodata .rodata.* .data .data.* .bss .bss.* COMMON)
    *(.load_text)
    *(.init.stack)
    . = ALIGN(16);
    BYTE(0)
    . = ALIGN(16);
    image_end = .;
  }
  /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) }
}
file_size = image_end + 32;
ASSERT(image_end <= 0x10000, "the driver does not fit one 64 KiB segment")
ASSERT(init_late_start >= init_start + INIT_WRITTEN, "initialisation's last part lies where the rings are written")

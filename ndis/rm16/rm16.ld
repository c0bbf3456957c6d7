/* A DOS device driver in EXE form: a 32-byte MZ header without relocations, then one load image
 * that is one segment (offset 0 = the first byte after the header) and starts with the device
 * header. Code, constants, data, zeroed data and the stack all lie in that segment, so that
 * CS = DS = ES = SS inside the driver, which is what gcc's 16-bit code assumes. The link fails when
 * the image does not fit 64 KiB. */
OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(device_header)
SECTIONS
{
  INCLUDE mz.ld
  .image 0 : AT(32)
  {
    KEEP(*(.header))
    *(.text.entry)
    *(.text .text.*)
    *(.rodata .rodata.*)
    *(.data .data.*)
    . = ALIGN(16);
    resident_end = .;                      /* what INIT may keep: everything above is its own */
    *(.bss .bss.*)
    *(COMMON)
    *(.stack)
    . = ALIGN(16);
    image_end = .;
  }
  /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) }
}
file_size = image_end + 32;
ASSERT(image_end <= 0x10000, "the driver does not fit one 64 KiB segment")

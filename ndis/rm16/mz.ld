/* The 32-byte MZ header in front of a driver's load image, for the linker scripts of the 16-bit
 * drivers (INCLUDE inside SECTIONS): no relocations, the image right behind it. The including script
 * defines file_size, the header and the image together. */
  .mz 0 : AT(0)
  {
    SHORT(0x5A4D)                          /* "MZ" */
    SHORT(file_size % 512)                 /* bytes in the last 512-byte page */
    SHORT((file_size + 511) / 512)         /* 512-byte pages */
    SHORT(0)                               /* relocations */
    SHORT(2)                               /* header size in paragraphs */
    SHORT(0)                               /* extra paragraphs needed */
    SHORT(0xFFFF)                          /* extra paragraphs wanted */
    SHORT(0) SHORT(0)                      /* SS:SP */
    SHORT(0)                               /* checksum */
    SHORT(0) SHORT(0)                      /* CS:IP */
    SHORT(0x1C)                            /* relocation table */
    SHORT(0)                               /* overlay */
    LONG(0)
  }

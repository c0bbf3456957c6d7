/* What the bench's WinIo and the bench server say to each other over a loopback TCP connection.
 *
 * The server (qivsim winio) puts the address and a secret in the environment of the program it
 * starts: QIV_WINIO=127.0.0.1:PORT/SECRET, SECRET being 32 hexadecimal digits.
 *
 * 1. The library connects and sends a hello: the magic "QIVW", one version byte, the 32 digits.
 * 2. The server answers one byte: 'Y' when the program may have port access, 'N' when not (a wrong
 *    secret, another program holding the PC, or a refusal the bench run asked for). After 'N' the
 *    server closes the connection. After 'Y' come two bytes (little-endian) with the length of a
 *    folder path and the path: a folder only this user can enter, holding two named pipes,
 *    "requests" and "replies", for this session.
 * 3. Then requests of 8 bytes each: operation, size (1, 2 or 4), port (16 bits, little-endian),
 *    value (32 bits, little-endian; 0 for reads). A read is answered with the 32-bit value
 *    (little-endian); a write is not answered, so writes may travel together with the next read.
 *    The release ends the session. Requests go into "requests" and answers come from "replies"
 *    (under wine a named pipe is read and written without a trip through wine's server, which a
 *    socket costs: a few times faster); a library that cannot open them sends its requests over the
 *    connection instead and gets its answers there.
 * The session lasts as long as the connection: when it closes, the server forgets the session and
 * removes the folder. Anything else closes the connection. */
#ifndef QIV_WINIO_PROTOCOL_H
#define QIV_WINIO_PROTOCOL_H

#define QIV_WINIO_ENV "QIV_WINIO"
#define QIV_WINIO_MAGIC "QIVW"
#define QIV_WINIO_VERSION 1
#define QIV_WINIO_SECRET_DIGITS 32
#define QIV_WINIO_HELLO_SIZE (4 + 1 + QIV_WINIO_SECRET_DIGITS)
#define QIV_WINIO_REQUEST_SIZE 8

#define QIV_WINIO_GRANTED 'Y'
#define QIV_WINIO_REFUSED 'N'

#define QIV_WINIO_OP_READ 'r'
#define QIV_WINIO_OP_WRITE 'w'
#define QIV_WINIO_OP_RELEASE 'q'

#endif

/* The port I/O library for the simulated bench: the four functions of the real library, answered
 * by the simulated PC of a bench server (qivsim winio) over a loopback connection. A program built
 * for the real library loads this one unchanged and talks to the same simulated hardware as the
 * Linux programs do. winio/protocol.h describes the connection. */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "winio/protocol.h"

#define EXPORT __declspec(dllexport)

/* Writes wait here until the next read, the release, or a full buffer: the program cannot tell,
 * since nothing but its own reads shows it the hardware. */
#define PENDING_MAX 512

static SOCKET link_socket = INVALID_SOCKET;
/* The session's named pipes, when they could be opened; otherwise requests go over the socket. */
static HANDLE requests = INVALID_HANDLE_VALUE;
static HANDLE replies = INVALID_HANDLE_VALUE;
static bool winsock_up = false;
static unsigned char pending[PENDING_MAX * QIV_WINIO_REQUEST_SIZE];
static int pending_count = 0;

static bool send_all(const unsigned char* p, int n) {
    if (requests != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        return WriteFile(requests, p, (DWORD)n, &written, NULL) && written == (DWORD)n;
    }
    while (n > 0) {
        int sent = send(link_socket, (const char*)p, n, 0);
        if (sent <= 0) return false;
        p += sent;
        n -= sent;
    }
    return true;
}

static bool receive_all(unsigned char* p, int n) {
    while (n > 0) {
        DWORD got = 0;
        if (replies != INVALID_HANDLE_VALUE) {
            if (!ReadFile(replies, p, (DWORD)n, &got, NULL) || got == 0) return false;
        } else {
            int k = recv(link_socket, (char*)p, n, 0);
            if (k <= 0) return false;
            got = (DWORD)k;
        }
        p += got;
        n -= (int)got;
    }
    return true;
}

static void close_pipes(void) {
    if (requests != INVALID_HANDLE_VALUE) CloseHandle(requests);
    if (replies != INVALID_HANDLE_VALUE) CloseHandle(replies);
    requests = replies = INVALID_HANDLE_VALUE;
}

/* Opens the session's pipes in the folder the server named (a path of the host). */
static void open_pipes(const char* folder) {
    typedef WCHAR*(CDECL * DosName)(const char*);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    DosName dos_name = kernel ? (DosName)(void*)GetProcAddress(kernel, "wine_get_dos_file_name") : NULL;
    if (!dos_name) return; /* not under wine: the socket it is */
    char path[1100];
    WCHAR* names[2] = {NULL, NULL};
    snprintf(path, sizeof path, "%s/requests", folder);
    names[0] = dos_name(path);
    snprintf(path, sizeof path, "%s/replies", folder);
    names[1] = dos_name(path);
    if (names[0] && names[1]) {
        requests = CreateFileW(names[0], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
        replies = CreateFileW(names[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    }
    for (int k = 0; k < 2; ++k)
        if (names[k]) HeapFree(GetProcessHeap(), 0, names[k]);
    if (requests == INVALID_HANDLE_VALUE || replies == INVALID_HANDLE_VALUE) close_pipes();
}

static void drop_link(void) {
    close_pipes();
    if (link_socket != INVALID_SOCKET) closesocket(link_socket);
    link_socket = INVALID_SOCKET;
    pending_count = 0;
}

static bool flush_pending(void) {
    bool ok = pending_count == 0 || send_all(pending, pending_count * QIV_WINIO_REQUEST_SIZE);
    pending_count = 0;
    if (!ok) drop_link();
    return ok;
}

static void put_request(unsigned char* r, char op, uint8_t size, uint16_t port, uint32_t value) {
    r[0] = (unsigned char)op;
    r[1] = size;
    r[2] = (unsigned char)port;
    r[3] = (unsigned char)(port >> 8);
    for (int k = 0; k < 4; ++k) r[4 + k] = (unsigned char)(value >> (8 * k));
}

/* QIV_WINIO=127.0.0.1:PORT/SECRET; false when it is missing or malformed. */
static bool read_address(struct sockaddr_in* to, char secret[QIV_WINIO_SECRET_DIGITS]) {
    char text[128];
    DWORD n = GetEnvironmentVariableA(QIV_WINIO_ENV, text, sizeof text);
    if (n == 0 || n >= sizeof text) return false;
    char* colon = strchr(text, ':');
    char* slash = colon ? strchr(colon, '/') : NULL;
    if (!colon || !slash || strlen(slash + 1) != QIV_WINIO_SECRET_DIGITS) return false;
    *colon = 0;
    *slash = 0;
    char* end = NULL;
    unsigned long port = strtoul(colon + 1, &end, 10);
    if (end == colon + 1 || *end || port == 0 || port > 65535) return false;
    memset(to, 0, sizeof *to);
    to->sin_family = AF_INET;
    to->sin_port = htons((u_short)port);
    if (inet_pton(AF_INET, text, &to->sin_addr) != 1) return false;
    /* Only a server on this machine holds the bench. */
    if ((ntohl(to->sin_addr.s_addr) >> 24) != 127) return false;
    memcpy(secret, slash + 1, QIV_WINIO_SECRET_DIGITS);
    return true;
}

EXPORT bool WINAPI InitializeWinIo(void) {
    if (link_socket != INVALID_SOCKET) return true;
    struct sockaddr_in to;
    char secret[QIV_WINIO_SECRET_DIGITS];
    if (!read_address(&to, secret)) return false;
    if (!winsock_up) {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
        winsock_up = true;
    }
    link_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (link_socket == INVALID_SOCKET) return false;
    BOOL on = TRUE;
    setsockopt(link_socket, IPPROTO_TCP, TCP_NODELAY, (const char*)&on, sizeof on);
    if (connect(link_socket, (const struct sockaddr*)&to, sizeof to) != 0) {
        drop_link();
        return false;
    }
    unsigned char hello[QIV_WINIO_HELLO_SIZE];
    memcpy(hello, QIV_WINIO_MAGIC, 4);
    hello[4] = QIV_WINIO_VERSION;
    memcpy(hello + 5, secret, QIV_WINIO_SECRET_DIGITS);
    unsigned char answer = 0, length[2];
    char folder[1024];
    if (!send_all(hello, sizeof hello) || !receive_all(&answer, 1) || answer != QIV_WINIO_GRANTED ||
        !receive_all(length, 2)) {
        drop_link();
        return false;
    }
    int n = length[0] | length[1] << 8;
    if (n >= (int)sizeof folder || !receive_all((unsigned char*)folder, n)) {
        drop_link();
        return false;
    }
    folder[n] = 0;
    open_pipes(folder);
    return true;
}

EXPORT void WINAPI ShutdownWinIo(void) {
    if (link_socket != INVALID_SOCKET) {
        if (pending_count == PENDING_MAX) flush_pending();
        if (link_socket != INVALID_SOCKET) {
            put_request(pending + pending_count++ * QIV_WINIO_REQUEST_SIZE, QIV_WINIO_OP_RELEASE, 0, 0, 0);
            flush_pending();
        }
        drop_link();
    }
    if (winsock_up) WSACleanup();
    winsock_up = false;
}

EXPORT bool WINAPI GetPortVal(WORD port, PDWORD value, BYTE size) {
    if (link_socket == INVALID_SOCKET || !value || (size != 1 && size != 2 && size != 4)) return false;
    if (pending_count == PENDING_MAX && !flush_pending()) return false;
    put_request(pending + pending_count++ * QIV_WINIO_REQUEST_SIZE, QIV_WINIO_OP_READ, size, port, 0);
    unsigned char reply[4];
    if (!flush_pending() || !receive_all(reply, 4)) {
        drop_link();
        return false;
    }
    *value = (DWORD)reply[0] | (DWORD)reply[1] << 8 | (DWORD)reply[2] << 16 | (DWORD)reply[3] << 24;
    return true;
}

EXPORT bool WINAPI SetPortVal(WORD port, DWORD value, BYTE size) {
    if (link_socket == INVALID_SOCKET || (size != 1 && size != 2 && size != 4)) return false;
    if (pending_count == PENDING_MAX && !flush_pending()) return false;
    put_request(pending + pending_count++ * QIV_WINIO_REQUEST_SIZE, QIV_WINIO_OP_WRITE, size, port, value);
    return true;
}

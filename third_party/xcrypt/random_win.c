/* Random bytes for libxcrypt's salt generation: the system's generator
   instead of /dev/urandom, which does not exist on Windows. Same contract as
   libxcrypt's own util-get-random-bytes.c: at most 256 bytes, true when all
   of them were produced, false with errno set otherwise. */
#include <errno.h>
#include <stdbool.h>
#include <stddef.h>
#include <string.h>

#include <windows.h>
#include <bcrypt.h>

bool _crypt_get_random_bytes(void* buf, size_t buflen);

bool _crypt_get_random_bytes(void* buf, size_t buflen) {
    if (buflen == 0) return true;
    if (buflen > 256) {
        errno = EIO;
        return false;
    }
    memset(buf, 0, buflen);
    NTSTATUS status = BCryptGenRandom(NULL, (PUCHAR)buf, (ULONG)buflen, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
        errno = EIO;
        return false;
    }
    return true;
}

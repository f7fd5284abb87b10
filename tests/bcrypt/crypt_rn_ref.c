/* Linux's libxcrypt as the reference: for each line "PASSWORD_HEX SALT_HEX"
   on stdin, prints the crypt_rn text of the password under "$2b$10$" and the
   salt, as libxcrypt encodes it. */
#include <crypt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int unhex(const char* hex, char* out, size_t cap) {
    size_t n = strlen(hex);
    if (n % 2 || n / 2 >= cap) return -1;
    for (size_t i = 0; i < n / 2; ++i) {
        unsigned v;
        if (sscanf(hex + 2 * i, "%2x", &v) != 1) return -1;
        out[i] = (char)v;
    }
    out[n / 2] = 0;
    return (int)(n / 2);
}

int main(void) {
    char pwhex[1100], salthex[100];
    static struct crypt_data data;
    while (scanf("%1099s %99s", pwhex, salthex) == 2) {
        char pw[600], salt[60], setting[CRYPT_GENSALT_OUTPUT_SIZE];
        if (strcmp(pwhex, "-") == 0) pwhex[0] = 0;
        if (unhex(pwhex, pw, sizeof pw) < 0) return 2;
        int nsalt = unhex(salthex, salt, sizeof salt);
        if (nsalt != 16) return 2;
        if (!crypt_gensalt_rn("$2b$", 10, salt, nsalt, setting, sizeof setting)) return 3;
        memset(&data, 0, sizeof data);
        const char* out = crypt_rn(pw, setting, &data, sizeof data);
        printf("%s\n", out ? out : "FAILED");
    }
    return 0;
}

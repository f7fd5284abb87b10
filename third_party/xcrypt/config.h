/* The configuration of libxcrypt's bcrypt method as this project builds it
   for 64-bit Windows with mingw-w64 (in place of the header that libxcrypt's
   configure script would write). Only the bcrypt family is compiled; there
   are no symbol versions and none of the obsolete interfaces. */
#ifndef NORVO_XCRYPT_CONFIG_H
#define NORVO_XCRYPT_CONFIG_H

/* gen-crypt-h reads the version from this line. */
#define PACKAGE_VERSION "4.4.33"

#define HAVE_STDBOOL_H 1
#define HAVE_STDINT_H 1
#define HAVE_INTTYPES_H 1
#define HAVE_STDLIB_H 1
#define HAVE_STRING_H 1
#define HAVE_SYS_TYPES_H 1
#define STDC_HEADERS 1

#define ENDIANNESS_IS_BIG 0
#define ENDIANNESS_IS_LITTLE 1
#define ENDIANNESS_IS_PDP 0

#define HAVE_STATIC_ASSERT_IN_ASSERT_H 1
#define HAVE_MAX_ALIGN_T 1
#define alignas(n) _Alignas(n)
#define alignof(thing) _Alignof(thing)

/* A failed hash yields a failure token ("*0" or "*1"), never a null pointer. */
#define ENABLE_FAILURE_TOKENS 1
#define ENABLE_OBSOLETE_API 0
#define ENABLE_OBSOLETE_API_ENOSYS 0
#define HAVE_SYMVER 0
#define SYMVER_FLOOR XCRYPT_2.0

#endif

/* libxcrypt's config.h for a static, bcrypt-only mingw-w64 build: what its
   configure script would find there (C11 with mingw's POSIX headers). */
#ifndef _CRYPT_CONFIG_H
#define _CRYPT_CONFIG_H 1

#include <stdalign.h>

#define PACKAGE_VERSION "4.4.33"

#define HAVE_FCNTL_H 1
#define HAVE_INTTYPES_H 1
#define HAVE_STDBOOL_H 1
#define HAVE_STDINT_H 1
#define HAVE_STDLIB_H 1
#define HAVE_STRING_H 1
#define HAVE_SYS_STAT_H 1
#define HAVE_SYS_TYPES_H 1
#define HAVE_UNISTD_H 1
#define HAVE_MAX_ALIGN_T 1
#define HAVE_STATIC_ASSERT_IN_ASSERT_H 1

#define ENDIANNESS_IS_BIG 0
#define ENDIANNESS_IS_LITTLE 1
#define ENDIANNESS_IS_PDP 0

#define ENABLE_FAILURE_TOKENS 1
#define ENABLE_OBSOLETE_API 0
#define ENABLE_OBSOLETE_API_ENOSYS 0
#define HAVE_SYMVER 0
#define SYMVER_FLOOR XCRYPT_2.0

#endif /* config.h */

/* Compile-time layout checks that leave the headers valid C99. */
#ifndef QZ_LAYOUT_H
#define QZ_LAYOUT_H

#include <stddef.h>

#if defined(__cplusplus)
#define QZ_LAYOUT_ASSERT(cond, what) static_assert(cond, what)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define QZ_LAYOUT_ASSERT(cond, what) _Static_assert(cond, what)
#else
/* C99: an array type whose size is negative when the condition fails. */
#define QZ_LAYOUT_CAT2(a, b) a##b
#define QZ_LAYOUT_CAT(a, b) QZ_LAYOUT_CAT2(a, b)
#define QZ_LAYOUT_ASSERT(cond, what) typedef char QZ_LAYOUT_CAT(qz_layout_check_, __LINE__)[(cond) ? 1 : -1]
#endif

#define QZ_ASSERT_SIZE(type, size) QZ_LAYOUT_ASSERT(sizeof(type) == (size), #type " size")
#define QZ_ASSERT_AT(type, field, off) QZ_LAYOUT_ASSERT(offsetof(type, field) == (off), #type "." #field " offset")

#endif /* QZ_LAYOUT_H */

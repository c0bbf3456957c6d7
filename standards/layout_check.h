/* STD_LAYOUT_CHECK(condition, message): a compile-time check of a layout, in C11 and later, C++ and
 * nothing in assembler or older C (where the headers are only read for their values). */
#ifndef QIV_STANDARDS_LAYOUT_CHECK_H
#define QIV_STANDARDS_LAYOUT_CHECK_H

#if defined(__ASSEMBLER__)
#define STD_LAYOUT_CHECK(condition, message)
#elif defined(__cplusplus)
#define STD_LAYOUT_CHECK(condition, message) static_assert(condition, message)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define STD_LAYOUT_CHECK(condition, message) _Static_assert(condition, message)
#else
#define STD_LAYOUT_CHECK(condition, message)
#endif

#endif

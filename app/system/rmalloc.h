/*
 * rmalloc.h - the malloc-debugging wrapper of the main application.
 *
 * Replacements for malloc, calloc, realloc, free, strdup and getcwd that
 * put guard words around every block, keep every live block in a hash
 * table, check all blocks at every allocation and release, report damage,
 * double or foreign releases and leaks on standard error, and abort the
 * process on any damage. Each call takes, last, the site text of the
 * calling place: a C source file name, a colon and a line number
 * ("module.c:123"); RM_SITE makes it. Nothing in the system calls the
 * wrapper by default: a module that is being debugged switches its calls
 * over with the RM_ macros below.
 *
 * Not thread-safe: one thread at a time. BREAK_GENERATION=<n> in the
 * environment names the block generation to announce when it is made.
 */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RM_STR2(x) #x
#define RM_STR(x) RM_STR2(x)
#define RM_SITE __FILE__ ":" RM_STR(__LINE__)

/* Block flags. */
#define RM_STATIC 0x1u /* left out of the leak sums; a release is warned about */
#define RM_STRING 0x2u /* made by Rmalloc_dup_string */

void *Rmalloc_alloc(size_t size, const char *site);
void *Rmalloc_alloc_zeroed(size_t size, size_t count, const char *site);
void *Rmalloc_resize(void *data, size_t size, const char *site);
void Rmalloc_release(void *data, const char *site);
char *Rmalloc_dup_string(const char *text, const char *site);
char *Rmalloc_current_dir(char *buffer, size_t size, const char *site);
/* Checks every live block; aborts on damage. */
void Rmalloc_check_blocks(const char *site);
void Rmalloc_test(const char *site); /* the same, under the name callers use */
void *Rmalloc_retag_block(void *data, const char *site);
void Rmalloc_mark_block(void *data, unsigned flags, const char *site);
/* Checks every block and prints the statistics of the live ones. */
void Rmalloc_stat(const char *title);
/* Forgets every block (they stay allocated) and restarts the generations. */
void Rmalloc_reset(void);

#define RM_MALLOC(size) Rmalloc_alloc((size), RM_SITE)
#define RM_CALLOC(count, size) Rmalloc_alloc_zeroed((size), (count), RM_SITE)
#define RM_REALLOC(data, size) Rmalloc_resize((data), (size), RM_SITE)
#define RM_FREE(data) Rmalloc_release((data), RM_SITE)
#define RM_STRDUP(text) Rmalloc_dup_string((text), RM_SITE)
#define RM_GETCWD(buffer, size) Rmalloc_current_dir((buffer), (size), RM_SITE)
#define RM_TEST() Rmalloc_test(RM_SITE)
#define RM_RETAG(data) Rmalloc_retag_block((data), RM_SITE)
#define RM_SET(data, flags) Rmalloc_mark_block((data), (flags), RM_SITE)
#define RM_STAT() Rmalloc_stat(RM_SITE)

#ifdef __cplusplus
}
#endif

/*
 * rmalloc_demo.c - a small program that makes the mistakes the
 * malloc-debugging wrapper is there to find, one per run:
 *   leak     two 100-byte blocks from one place and an 8-byte block from
 *            another, never released (the statistics at exit list them);
 *   double   one block released twice;
 *   short    a string copied into a block one byte too short;
 *   past     a block written far past its end;
 *   static   a block marked static, resized, then released;
 *   many     six blocks (with BREAK_GENERATION set, one is announced);
 *   clean    everything released.
 */
#include "rmalloc.h"

#include <stdio.h>
#include <string.h>

static void *allocate_100(void) { return RM_MALLOC(100); }

int main(int argc, char **argv)
{
    const char *what = argc > 1 ? argv[1] : "clean";
    if (strcmp(what, "leak") == 0) {
        void *x = allocate_100();
        void *y = allocate_100();
        char *z = RM_MALLOC(8);
        (void)x;
        (void)y;
        (void)z;
    } else if (strcmp(what, "double") == 0) {
        char *p = RM_MALLOC(32);
        char *keep = RM_STRDUP("still here");
        RM_FREE(p);
        RM_FREE(p);
        (void)keep;
    } else if (strcmp(what, "short") == 0) {
        const char *text = "license plate";
        char *p = RM_MALLOC(strlen(text));
        memcpy(p, text, strlen(text) + 1); /* the terminating nul lands past the end */
        RM_TEST();
    } else if (strcmp(what, "past") == 0) {
        char *p = RM_MALLOC(10);
        memset(p, 'x', 12);
        char *q = RM_MALLOC(10); /* every allocation checks every block */
        (void)q;
    } else if (strcmp(what, "static") == 0) {
        char *p = RM_MALLOC(64);
        RM_SET(p, RM_STATIC);
        p = RM_REALLOC(p, 128);
        RM_STAT();
        RM_FREE(p);
    } else if (strcmp(what, "many") == 0) {
        for (int i = 0; i < 6; i++)
            RM_MALLOC(16);
    } else {
        char *p = RM_CALLOC(4, 25);
        char *cwd = RM_GETCWD(NULL, 0);
        RM_FREE(cwd);
        RM_FREE(p);
    }
    printf("%s: done\n", what);
    return 0;
}

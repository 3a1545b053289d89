/*
 * riffwalk - checks recording files: RIFF sizes, movi chunks, idx1 entries.
 *
 *   riffwalk [--cut] FILE...
 *
 * Prints what each file holds and every fault found; --cut accepts files
 * cut short by a power loss (no idx1). A name that is not a plain file (a
 * folder, a FIFO) or cannot be read is reported as such. Exit status 1 when
 * a file has faults or cannot be read.
 */
#include "riff_walk.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    RiffWalkOptions opt;
    int status = 0;
    int files = 0;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--cut") == 0) {
            opt.may_be_cut = true;
            continue;
        }
        RiffReport r = riff_walk(argv[i], opt);
        if (!r.read)
            printf("%s: %s\n", argv[i], r.errors.front().c_str());
        else
            printf("%s: %s\n%s", argv[i], r.ok() ? "ok" : "FAULTY", riff_describe(r).c_str());
        if (!r.ok())
            status = 1;
        files++;
    }
    if (files == 0) {
        fprintf(stderr, "usage: riffwalk [--cut] FILE...\n");
        return 2;
    }
    return status;
}

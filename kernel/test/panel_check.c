/*
 * panel_check.c - checks of the LCD panel driver panelspi against its model
 * of the panel's lines, run inside the test virtual machine as root.
 *
 * Usage: panel_check [panelspi.ko [procsquat.ko]]
 * The model records every level the driver sets; this program decodes the
 * record as the panel would (a bit on each rising clock while CS is low,
 * nine bits to a word) and compares the words with the controller sequences.
 */
#include "vmcheck.h"

#include <sys/stat.h>

/* Loads the panel driver, exercises it through its two /proc files and compares what the model
   recorded with what was expected. A check clears the model's trace, writes /proc/lcd_init or
   reads /proc/rgblcd/info, and then decode() turns the recorded levels back into words, to be
   matched against those expect() parses from the sequence texts. The trace and the panel's
   identity are held by the model and outlast a single check, so the trace is cleared before words
   are counted and a changed identity is put back. The unloading checks run last because the others
   need the driver loaded. */
#define MODEL "/sys/kernel/debug/panelspi_model/"
/* These numbers are matched against the second field of a trace record. The "hold" write in
   check_busy_pins spells SDO's number out as text, so the two must agree. */
#define LINE_CLK 142
#define LINE_CS 143
#define LINE_RST 145
#define LINE_SDO 147

/* The controller sequences: command, its parameters, "/ms" for a wait. */
static const char ILI9341V[] =
    "CF 00 C1 30; ED 64 03 12 81; E8 85 00 78; CB 39 2C 00 34 02; F7 20; EA 00 00; "
    "F6 01 30 06; B0 C0; B1 00 1B; B6 0A A2; 51 10; C0 21; C1 11; C5 3F 3C; C7 B5; 36 C8; "
    "B6 0A A2; 3A 55; F2 00; 26 01; "
    "E0 1F 1B 19 0C 0D 07 44 A9 2F 08 0D 13 10 0B 00; "
    "E1 00 24 26 03 12 08 3C 56 50 07 12 0C 2F 34 0F; 11 /120; 29";
/* check_serialised finds this sequence in a mixed record by its first command, CF, which appears
   here only once. Keep that in step if the beginning changes. */
static const char ILI9341[] =
    "CF 00 CB 30; ED 64 03 12 81; E8 85 10 7A; CB 39 2C 00 34 02; F7 20; EA 00 00; C0 21; "
    "C1 11; C5 3F 3C; C7 AF; 21; 36 C8; 3A 55; B1 00 1B; B6 0A A2; B0 E0; F6 01 00 07; F2 00; "
    "26 01; E0 0F 23 20 0C 0F 09 4E A8 3D 0B 15 06 0E 08 00; "
    "E1 00 1C 1F 03 10 06 31 57 42 04 0A 09 31 37 0F; 11 /120; 29; B0 80; F6 00 00 06; "
    "B5 02 02 0A 14";

/* What the panel saw in one CS-low frame. */
struct frame {
    uint32_t t0, t1;  /* first and last clock, microseconds */
    int nbits;
    uint64_t bits;    /* first bit highest */
};

/* The same type holds decoded and expected words. Expected words have zero times, so only kind and
   byte may be compared between the two. */
struct word {
    int kind; /* 'C' command, 'P' parameter, 'R' read command */
    int byte;
    uint32_t t0, t1;
};

/* Result of decode(), which clears it on entry. bad_frames counts frames that had clocks but the
   wrong shape, so a comparison must look at it as well as at n. */
struct decoded {
    struct word w[2048];
    int n;
    int bad_frames;
    uint32_t rst[3]; /* times of RST high, low, high */
    int nrst;
};

/* ------------------------------------------------------------------------
 * Decoding the model's record
 */

static int decode(struct decoded *d)
{
    static char text[4 << 20];
    /* The lines are taken to idle high before the record begins. RST starts as -1, meaning not
       seen yet, so that its first record can be told from a change. */
    int cs = 1, clk = 1, sdo = 1, rst = -1, in_frame = 0;
    struct frame f = { 0 };
    char *line, *save;

    memset(d, 0, sizeof(*d));
    if (vc_read_file(MODEL "trace", text, sizeof(text)) < 0)
        return -1;
    for (line = strtok_r(text, "\n", &save); line; line = strtok_r(NULL, "\n", &save)) {
        unsigned int t, l, v;

        if (sscanf(line, "%u %u %u", &t, &l, &v) != 3)
            continue;
        /* SDO is only remembered here. Its level is sampled at the next rising clock, so the order
           of the records decides which bit is read. */
        if (l == LINE_SDO) {
            sdo = (int)v;
        } else if (l == LINE_RST) {
            /* Timing starts at the first high level: a low seen before any other RST record is
               skipped. Repeated levels are ignored and edges after the third are not stored. */
            if ((int)v != rst && d->nrst < 3 && (rst >= 0 || v == 1))
                d->rst[d->nrst++] = t;
            rst = (int)v;
        } else if (l == LINE_CLK) {
            if (!clk && v && in_frame) {
                if (f.nbits == 0)
                    f.t0 = t;
                f.t1 = t;
                /* Shifting left puts the first bit received highest. For a 9-bit word, 1 0011 0000
                   gives 0x130, which is decoded below as parameter 30. */
                f.bits = f.bits << 1 | (uint64_t)(sdo & 1);
                f.nbits++;
            }
            clk = (int)v;
        } else if (l == LINE_CS && (int)v != cs) {
            /* A record that repeats the present CS level never gets here, so it can neither
               restart nor close a frame. A falling edge starts an empty frame; a rising edge
               classifies the one collected. */
            cs = (int)v;
            if (!cs) {
                memset(&f, 0, sizeof(f));
                in_frame = 1;
                continue;
            }
            in_frame = 0;
            /* Once the array is full, further frames are dropped without being counted as words or
               as bad. */
            if (d->n >= 2048)
                continue;
            /* The ninth bit from the right, 0x100, tells a parameter (1) from a command (0); the
               low eight bits are the byte. */
            if (f.nbits == 9) {
                d->w[d->n++] = (struct word){ (f.bits & 0x100) ? 'P' : 'C', (int)(f.bits & 0xff),
                                              f.t0, f.t1 };
            } else if (f.nbits == 9 + 1 + 32 && !((f.bits >> 33) & 0x100)) {
                /* A read is one 42-bit frame: 9 command bits, 1 extra clock and 32 answer bits.
                   The command lies above the last 33 bits, hence the shift. The answer is not
                   kept, as the checks compare it through the info text. */
                d->w[d->n++] = (struct word){ 'R', (int)((f.bits >> 33) & 0xff), f.t0, f.t1 };
            } else if (f.nbits) {
                /* A frame without any clock is ignored, not counted as bad. */
                d->bad_frames++;
            }
        }
    }
    return 0;
}

static void trace_clear(void)
{
    /* decode() always reads the whole record, so words left from an earlier action would be
       counted with the new ones. */
    vc_write_file(MODEL "trace", "0");
}

/* Words of a sequence text; waits go to waits[i] (after word i). */
static int expect(const char *seq, struct word *w, int max, int *waits)
{
    int n = 0, first = 1;

    /* The first word after the start or a ';' is a command and the rest up to the next ';' are
       parameters. Thus "11 /120; 29" gives command 11 with waits[0] = 120, then command 29 with
       waits[1] = 0. */
    for (const char *p = seq; *p && n < max;) {
        unsigned int v;
        int used;

        if (*p == ' ') {
            p++;
        } else if (*p == ';') {
            first = 1;
            p++;
        } else if (*p == '/') {
            sscanf(p + 1, "%u%n", &v, &used);
            /* The wait belongs to the word already stored, so a '/' must never come before the
               first word of a text, where the index would be -1. */
            waits[n - 1] = (int)v;
            p += 1 + used;
        } else if (sscanf(p, "%2x%n", &v, &used) == 1) {
            waits[n] = 0;
            w[n++] = (struct word){ first ? 'C' : 'P', (int)v, 0, 0 };
            first = 0;
            p += used;
        } else {
            break;
        }
    }
    return n;
}

/*
 * Does the record hold exactly the sequence, with its waits and reset? The
 * waits are checked to be there (at least half of each: the emulated
 * machine's clock jitters under load), not timed.
 */
static void check_sequence(const char *what, const char *seq, int with_reset)
{
    /* The caller must clear the trace and run exactly one initialisation beforehand, since the
       whole record is compared. */
    static struct decoded d;
    struct word want[512];
    int waits[512], n = expect(seq, want, 512, waits), same, slow_ok = 1;

    if (!vc_check(decode(&d) == 0, "%s: the model's record can be read", what))
        return;
    same = d.n == n && d.bad_frames == 0;
    for (int i = 0; same && i < n; i++)
        same = d.w[i].kind == want[i].kind && d.w[i].byte == want[i].byte;
    /* Only the first differing word within the common length is printed. If the record is merely
       shorter or longer, the counts in the check below show it. */
    if (!same)
        for (int i = 0; i < d.n && i < n; i++)
            if (d.w[i].kind != want[i].kind || d.w[i].byte != want[i].byte) {
                printf("# %s: word %d is %c %02X, expected %c %02X\n", what, i, d.w[i].kind,
                       d.w[i].byte, want[i].kind, want[i].byte);
                break;
            }
    vc_check(same, "%s: the bit stream decodes to the %d words of the sequence (got %d, %d bad)",
             what, n, d.n, d.bad_frames);
    uint32_t gap = 0;
    for (int i = 0; same && i + 1 < n; i++)
        if (waits[i]) {
            /* The gap runs from the last clock of one word to the first clock of the next, in
               microseconds, while waits are in milliseconds: /120 requires at least 120 * 1000 / 2
               = 60000. The subtraction is unsigned, so it stays right if the 32-bit time wraps
               once. */
            gap = d.w[i + 1].t0 - d.w[i].t1;
            if (gap < (uint32_t)waits[i] * 1000 / 2)
                slow_ok = 0;
        }
    vc_check(same && slow_ok, "%s: the waits behind sleep-out are kept (%u us)", what, gap);
    if (with_reset)
        vc_check(d.nrst == 3 && d.rst[1] - d.rst[0] >= 1000 / 2 &&
                     d.rst[2] - d.rst[1] >= 10000 / 2 && d.n > 0 &&
                     d.w[0].t0 - d.rst[2] >= 120000 / 2,
                 "%s: reset pulse high 1 ms, low 10 ms, then 120 ms before the first word "
                 "(%d edges, %u, %u, %u us)", what, d.nrst, d.rst[1] - d.rst[0],
                 d.rst[2] - d.rst[1], d.n > 0 ? d.w[0].t0 - d.rst[2] : 0);
}

/* ------------------------------------------------------------------------
 * Helpers
 */

static void model_status(unsigned int *requested, unsigned int *violations, unsigned int *lost)
{
    char text[128];

    *requested = *violations = *lost = 9999;
    /* The values set beforehand remain if the file cannot be read or parsed, so check_lines_clean
       then fails instead of passing on zeros. */
    if (vc_read_file(MODEL "status", text, sizeof(text)) >= 0)
        sscanf(text, "requested=%x violations=%u lost=%u", requested, violations, lost);
}

static void check_lines_clean(const char *after)
{
    unsigned int req, viol, lost;

    model_status(&req, &viol, &lost);
    vc_check(req == 0 && viol == 0 && lost == 0,
             "after %s: no line left requested, none driven without being requested "
             "(requested %x, violations %u, lost %u)", after, req, viol, lost);
}

static int lcd_init(const char *text, size_t len)
{
    int fd = open("/proc/lcd_init", O_WRONLY | O_CLOEXEC);
    ssize_t n;

    if (fd < 0)
        return -1;
    /* One write without a retry, because the count the driver takes is itself under test. errno is
       kept across close() for VC_ERRNO. */
    n = write(fd, text, len);
    int saved = errno;
    close(fd);
    errno = saved;
    return (int)n;
}

/* ------------------------------------------------------------------------
 * Checks
 */

static void check_entries(void)
{
    struct stat st = { 0 };

    vc_check(stat("/proc/rgblcd/info", &st) == 0 && (st.st_mode & 0777) == 0400,
             "/proc/rgblcd/info is readable by root only (mode %o)", st.st_mode & 0777);
    vc_check(stat("/proc/lcd_init", &st) == 0 && (st.st_mode & 0777) == 0644,
             "/proc/lcd_init has mode 644 (mode %o)", st.st_mode & 0777);
    check_lines_clean("the load");
}

static void check_identification(void)
{
    static struct decoded d;
    char text[128];
    int reads = 0;

    trace_clear();
    vc_check(vc_read_file("/proc/rgblcd/info", text, sizeof(text)) > 0 &&
                 strcmp(text, "ICtype=0\nID1=85\nID2=85\nID3=52\n") == 0,
             "a panel answering 85 85 52 is class 0 (got \"%s\")", text);
    decode(&d);
    vc_check(d.n == 2 && d.w[0].kind == 'C' && d.w[0].byte == 0x00 && d.w[1].kind == 'R' &&
                 d.w[1].byte == 0x04 && d.w[1].t0 - d.w[0].t1 >= 120000 / 2,
             "identification is command 00, 120 ms, read 04");

    /* The first number answers read 04 and the second read D3. From 00009341 the info text shows
       the first three bytes, 00, 00 and 93. */
    vc_write_file(MODEL "panel_id", "00000000 00009341");
    trace_clear();
    vc_check(vc_read_file("/proc/rgblcd/info", text, sizeof(text)) > 0 &&
                 strcmp(text, "ICtype=1\nID1=00\nID2=00\nID3=93\n") == 0,
             "any other panel is class 1, with the bytes read by D3 (got \"%s\")", text);
    vc_read_file("/proc/rgblcd/info", text, sizeof(text));
    decode(&d);
    for (int i = 0; i < d.n; i++)
        reads += d.w[i].kind == 'R';
    /* Each identification of such a panel takes four words, two of them reads, so two make 8 words
       and 4 reads. Word 3 is the first one's D3. */
    vc_check(reads == 4 && d.n == 8 && d.w[3].kind == 'R' && d.w[3].byte == 0xD3,
             "reading info twice identifies twice (04 then D3 each time)");
    /* Back to the panel that is recognised by 04 alone. check_serialised relies on this, counting
       two words for each identification. */
    vc_write_file(MODEL "panel_id", "85855200 00009341");
    check_lines_clean("identification");

    pid_t pid = fork();
    if (pid == 0) {
        /* The group goes first, because a process that has given up root may no longer change it.
           Exit code 2 means the identity could not be changed, 1 that the open did not fail with
           EACCES. */
        if (setresgid(65534, 65534, 65534) || setresuid(65534, 65534, 65534))
            _exit(2);
        _exit(open("/proc/rgblcd/info", O_RDONLY) < 0 && errno == EACCES ? 0 : 1);
    }
    vc_check(vc_child_status(pid) == 0, "another user cannot read info");
}

static void check_init_sequences(void)
{
    /* A number other than zero selects ILI9341; zero or text without a number selects ILI9341V. In
       the 20-byte case the final 1 lies beyond the 16 bytes taken, so the number read is 0,
       whereas the 7 in the last case is the sixteenth byte and counts. */
    const struct {
        const char *text;
        size_t len;
        int ret;
        const char *seq, *what;
    } cases[] = {
        { "1", 1, 1, ILI9341, "\"1\" runs the ILI9341 sequence" },
        { "2\n", 2, 2, ILI9341, "\"2\\n\" runs the ILI9341 sequence" },
        { "-3", 2, 2, ILI9341, "\"-3\" runs the ILI9341 sequence" },
        { "0", 1, 1, ILI9341V, "\"0\" runs the ILI9341V sequence" },
        { "\n", 1, 1, ILI9341V, "an empty line runs the ILI9341V sequence" },
        { "x", 1, 1, ILI9341V, "\"x\" runs the ILI9341V sequence" },
        { "00000000000000000001", 20, 16, ILI9341V,
          "20 bytes: 16 taken, and their number (0) runs ILI9341V" },
        { "0000000000000007", 16, 16, ILI9341, "16 digits without an end are read whole" },
    };

    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        trace_clear();
        int ret = lcd_init(cases[i].text, cases[i].len);

        vc_check(ret == cases[i].ret, "%s: write returns %d (got %d)", cases[i].what,
                 cases[i].ret, ret);
        check_sequence(cases[i].what, cases[i].seq, 1);
    }
    check_lines_clean("the initialisations");
}

static void check_busy_pins(void)
{
    char text[128];
    unsigned int req, viol, lost;
    static struct decoded d;

    VC_OK(vc_write_file(MODEL "hold", "147"), "another user takes SDO (147)");
    trace_clear();
    VC_ERRNO(lcd_init("1", 1), EBUSY, "initialising while SDO is taken");
    VC_ERRNO(vc_read_file("/proc/rgblcd/info", text, sizeof(text)), EBUSY,
             "reading info while SDO is taken");
    decode(&d);
    model_status(&req, &viol, &lost);
    /* Only the line held by the model may remain requested: 0x20 is bit 5, and 147 - 142 = 5. */
    vc_check(d.n == 0 && req == 0x20 && viol == 0,
             "nothing driven and the driver's lines given back (requested %x)", req);
    vc_write_file(MODEL "hold", "-1");
    trace_clear();
    VC_OK(lcd_init("1", 1), "initialising once SDO is free");
    check_sequence("after the line came free", ILI9341, 1);
}

/* An initialisation and identifications at once never mix their words. */
static void check_serialised(void)
{
    static struct decoded d;
    pid_t writer, reader;
    int start = -1, ok = 1;

    trace_clear();
    writer = fork();
    if (writer == 0)
        _exit(lcd_init("1", 1) == 1 ? 0 : 1);
    reader = fork();
    if (reader == 0) {
        char text[128];

        for (int i = 0; i < 3; i++)
            if (vc_read_file("/proc/rgblcd/info", text, sizeof(text)) <= 0)
                _exit(1);
        _exit(0);
    }
    vc_check(vc_child_status(writer) == 0 && vc_child_status(reader) == 0,
             "one process initialises while another reads info three times");
    decode(&d);
    /* The initialisation's words must stand together, whole. */
    for (int i = 0; i < d.n && start < 0; i++)
        if (d.w[i].kind == 'C' && d.w[i].byte == 0xCF)
            start = i;
    struct word want[512];
    int waits[512], n = expect(ILI9341, want, 512, waits);

    /* Three info reads add 3 * 2 words, command 00 and read 04 each. With the total fixed at n + 6
       and the n words found in one run, the six others must lie before or after it. */
    ok = start >= 0 && start + n <= d.n && d.n == n + 3 * 2 && d.bad_frames == 0;
    for (int i = 0; ok && i < n; i++)
        ok = d.w[start + i].kind == want[i].kind && d.w[start + i].byte == want[i].byte;
    vc_check(ok, "the initialisation's %d words stand whole from word %d of %d, no frame broken",
             n, start, d.n);
    check_lines_clean("concurrent accesses");
}

static void check_failed_load(const char *module, const char *squat)
{
    struct stat st = { 0 };

    VC_OK(vc_unload_module("panelspi"), "unloading panelspi");
    vc_check(stat("/proc/rgblcd", &st) != 0 && stat("/proc/lcd_init", &st) != 0,
             "unloading removes /proc/rgblcd and /proc/lcd_init");
    /* Without the name being held, the load below would succeed, so the remaining checks are given
       up here. */
    if (!VC_OK(vc_load_module(squat, "name=lcd_init"), "another module holds /proc/lcd_init"))
        return;
    /* The kernel warns of the name taken twice: not a fault of the driver. */
    vc_write_file("/dev/kmsg", "kxvm: expected warning begins\n");
    VC_ERRNO(vc_load_module(module, ""), ENOMEM, "loading panelspi without /proc/lcd_init");
    vc_write_file("/dev/kmsg", "kxvm: expected warning ends\n");
    /* Only /proc/rgblcd is looked for, since /proc/lcd_init still exists in the hands of
       procsquat. */
    vc_check(stat("/proc/rgblcd", &st) != 0, "the failed load leaves no /proc/rgblcd behind");
    VC_OK(vc_unload_module("procsquat"), "the other module lets /proc/lcd_init go");
    /* Loading again after the failure shows that the failed attempt left nothing behind that
       blocks a new one. */
    VC_OK(vc_load_module(module, ""), "panelspi loads again");
    VC_OK(lcd_init("0", 1), "and initialises the panel");
    VC_OK(vc_unload_module("panelspi"), "unloading panelspi");
}

int main(int argc, char **argv)
{
    const char *module = argc > 1 ? argv[1] : "/lib/modules/kx/panelspi.ko";
    const char *squat = argc > 2 ? argv[2] : "/lib/modules/kx/procsquat.ko";

    vc_name = "panelspi";
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (!VC_OK(vc_load_module(module, ""), "loading panelspi"))
        return vc_done();
    check_entries();
    check_identification();
    check_init_sequences();
    check_busy_pins();
    check_serialised();
    /* Must stay last: it leaves panelspi unloaded. */
    check_failed_load(module, squat);
    return vc_done();
}

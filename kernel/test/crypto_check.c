/*
 * crypto_check.c - checks of the crypto-engine driver kx_crypto against its
 * engine model, run inside the test virtual machine as root.
 *
 * Usage: crypto_check [module.ko]
 * Needs two free 2 MiB huge pages (physically contiguous buffers whose
 * addresses /proc/self/pagemap gives). AES is checked against the FIPS-197
 * and SP 800-38A vectors on both data paths, SHA-1 against the FIPS 180
 * examples; then the requests and ranges the driver must refuse, its bounded
 * waits and its serialisation of concurrent callers.
 */
#include "vmcheck.h"

#include <sys/ioctl.h>
#include <sys/mman.h>

#include <kx/kx_crypto.h>

/* Also the length passed to mmap, so one buffer is exactly one huge page and cannot straddle two
   pages that lie apart in physical memory. */
#define HUGE (2u << 20)
#define PARAMS "/sys/module/kx_crypto/parameters/"
#define MODEL "/sys/kernel/debug/kx_crypto_model/"

/* One page under its two names: va for the test's own reads and writes, pa for the addresses put
   into requests. Adding the same offset to both names the same byte, which holds only because the
   page is physically contiguous. */
struct hp {
    uint8_t *va;
    uint32_t pa;
};

/* Opened once in main and shared by the checks; forked children inherit it, so they reach the
   driver without opening the device themselves. */
static int dev = -1;
static struct hp A, B; /* inputs, outputs */

/* ------------------------------------------------------------------------
 * Helpers
 */

static int hp_get(struct hp *h)
{
    /* 64 bits wide, so that the sum in the range test below cannot wrap. */
    uint64_t pa;

    h->va = mmap(NULL, HUGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_HUGETLB,
                 -1, 0);
    if (h->va == MAP_FAILED)
        return -1;
    /* Writing to the page makes the kernel back it with memory; before the first touch there is no
       physical address to look up. */
    memset(h->va, 0, HUGE);
    pa = vc_phys_of(h->va);
    /* Zero counts as no address. The page may end exactly at 4 GiB: 0xFFE00000 + 0x200000 is
       0x100000000, which still passes, and the cast below then loses nothing. */
    if (!pa || pa + HUGE > (1ull << 32))
        return -1;
    h->pa = (uint32_t)pa;
    return 0;
}

/* Decodes two digits per byte and returns the number of bytes. Testing hex[0] before hex[1] keeps
   it from reading past the terminator; a single digit left at the end is ignored. The caller
   provides enough room in out. */
static size_t unhex(const char *hex, uint8_t *out)
{
    size_t n = 0;

    for (; hex[0] && hex[1]; hex += 2)
        sscanf(hex, "%2hhx", &out[n++]);
    return n;
}

/* A failed write is reported as a failed check, but the run goes on with the parameter's earlier
   value, so later results have to be read together with that report. */
static void set_param(const char *name, const char *value)
{
    char path[128];

    snprintf(path, sizeof(path), PARAMS "%s", name);
    if (vc_write_file(path, value) < 0)
        vc_check(0, "setting %s to %s (%s)", name, value, strerror(errno));
}

/* Builds the whole record anew, so nothing is carried over from an earlier request. in and out are
   physical addresses. len is passed on untouched, which lets the refusal checks send lengths that
   are not whole blocks. */
static void aes_tag(AES_TAG *t, int enc, int blk, int key_bit, const char *key, const char *iv,
                    uint32_t len, uint32_t in, uint32_t out)
{
    /* Zero-filled because a 16- or 24-byte key leaves the rest of k unwritten, and a NULL iv
       leaves all of v unwritten. */
    uint8_t k[32] = { 0 }, v[16] = { 0 };

    memset(t, 0, sizeof(*t));
    unhex(key, k);
    if (iv)
        unhex(iv, v);
    t->encoding_mode = enc;
    t->blk_mode = blk;
    t->key_bit = key_bit;
    /* Words are packed with the first byte on top: a key starting 2b7e1516 gives key[0] =
       0x2b7e1516. The cast on the first byte avoids shifting a set top bit into the sign of an
       int. */
    for (int i = 0; i < 8; i++)
        t->key[i] = (uint32_t)k[4 * i] << 24 | k[4 * i + 1] << 16 | k[4 * i + 2] << 8 | k[4 * i + 3];
    for (int i = 0; i < 4; i++)
        t->iv[i] = (uint32_t)v[4 * i] << 24 | v[4 * i + 1] << 16 | v[4 * i + 2] << 8 | v[4 * i + 3];
    t->data_length = len;
    t->data_in_addr = in;
    t->data_out_addr = out;
}

/* Five words of eight digits make 40 characters, and the last sprintf adds the terminator, hence
   41. The zero padding matters because digests are compared as strings. */
static void digest_hex(const HASH_TAG *t, char out[41])
{
    for (int i = 0; i < 5; i++)
        sprintf(out + 8 * i, "%08x", t->result[i]);
}

/* Hashes a message that lies in one piece, so total and piece length are equal. out is filled even
   when the request fails; callers must look at the result before they rely on the digest. */
static int hash_run(uint32_t mode, uint32_t in, uint32_t len, char out[41])
{
    HASH_TAG t = { .hash_mode = mode, .total_length = len, .data_length = len, .data_in_addr = in };
    int ret = ioctl(dev, KX_CRYPTO_RUN_HASH, &t);

    digest_hex(&t, out);
    return ret;
}

/* Bus accesses of the model since the last clear, by kind and channel. */
struct bus {
    /* The checks count 'R' for input read, 'W' for output written and 'L' for linked-list items
       fetched. */
    char kind;
    unsigned int ch;
    uint32_t addr, len;
};

/* Returns the number of entries stored, at most max, or -1 if the log cannot be read. Callers may
   loop up to that -1 without a test of their own: no entry is counted and their exact totals then
   fail. */
static int bus_read(struct bus *b, int max)
{
    static char text[32768];
    char *line, *save;
    int n = 0;

    if (vc_read_file(MODEL "bus", text, sizeof(text)) < 0)
        return -1;
    /* n moves on only after all four fields were parsed, so a line of another form leaves its slot
       to be overwritten by the next one. */
    for (line = strtok_r(text, "\n", &save); line && n < max; line = strtok_r(NULL, "\n", &save))
        if (sscanf(line, "%c %u %x %u", &b[n].kind, &b[n].ch, &b[n].addr, &b[n].len) == 4)
            n++;
    return n;
}

/* Belongs directly before the request being measured; otherwise transfers of earlier requests are
   counted too and the exact totals no longer match. */
static void bus_clear(void)
{
    vc_write_file(MODEL "bus", "0");
}

/* Searches the model's list of hexadecimal offset and value pairs. An unreadable list or an absent
   offset gives 0xdeadbeef, which differs from the values the checks expect, so it shows up as a
   failure. */
static uint32_t model_reg(unsigned int off)
{
    static char text[4096];
    char *line, *save;
    unsigned int o, v;

    if (vc_read_file(MODEL "regs", text, sizeof(text)) < 0)
        return 0xdeadbeef;
    for (line = strtok_r(text, "\n", &save); line; line = strtok_r(NULL, "\n", &save))
        if (sscanf(line, "%x %x", &o, &v) == 2 && o == off)
            return v;
    return 0xdeadbeef;
}

/* ------------------------------------------------------------------------
 * AES
 */

#define SP_PT "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51" \
              "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710"
/* Shared by the SP 800-38A vectors and the FIPS-197 B vector. */
#define SP_KEY "2b7e151628aed2a6abf7158809cf4f3c"

/* Other checks pick entries by index: 0 for plain ECB, 4 for CBC, 5 for CTR. New vectors therefore
   go at the end. A text may have at most 64 bytes, the size of the buffers in check_aes_vec. */
static const struct aes_vec {
    const char *name;
    int blk, key_bit;
    const char *key, *iv, *pt, *ct;
} aes_vecs[] = {
    { "FIPS-197 C.1 AES-128", KX_AES_BLK_ECB, KX_AES_KEY_128, "009e604a6e419cd6a010ed980eea3d8a",
      NULL, "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a" },
    { "FIPS-197 C.2 AES-192", KX_AES_BLK_ECB, KX_AES_KEY_192,
      "009e604a6e419cd6a010ed980eea3d8a1011121314151617", NULL,
      "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191" },
    { "FIPS-197 C.3 AES-256", KX_AES_BLK_ECB, KX_AES_KEY_256,
      "009e604a6e419cd6a010ed980eea3d8a101112131415161718191a1b1c1d1e1f", NULL,
      "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089" },
    { "FIPS-197 B AES-128", KX_AES_BLK_ECB, KX_AES_KEY_128, SP_KEY, NULL,
      "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32" },
    { "SP 800-38A F.2 CBC-AES128", KX_AES_BLK_CBC, KX_AES_KEY_128, SP_KEY,
      "009e604a6e419cd6a010ed980eea3d8a", SP_PT,
      "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
      "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7" },
    { "SP 800-38A F.5 CTR-AES128", KX_AES_BLK_CTR, KX_AES_KEY_128, SP_KEY,
      "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", SP_PT,
      "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
      "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee" },
};

/* One vector, one direction, one path; in place when in_place. */
static void check_aes_vec(const struct aes_vec *v, int enc, int dma, int in_place)
{
    uint8_t src[64], want[64];
    /* Decryption runs the same vector backwards: the ciphertext becomes the input and the
       plaintext the expected output. */
    size_t n = unhex(enc ? v->pt : v->ct, src);
    uint32_t in = A.pa + 4096, out = in_place ? in : B.pa + 4096;
    uint8_t *outp = in_place ? A.va + 4096 : B.va + 4096;
    AES_TAG t;
    int ret;

    unhex(enc ? v->ct : v->pt, want);
    memcpy(A.va + 4096, src, n);
    /* The poison covers 16 bytes more than the output, so a write behind the end changes outp[n].
       In place it is left out, because it would destroy the input just copied there. */
    if (!in_place)
        memset(outp, 0x77, n + 16);
    aes_tag(&t, enc, v->blk, v->key_bit, v->key, v->iv, (uint32_t)n, in, out);
    ret = ioctl(dev, KX_CRYPTO_RUN_AES, &t);
    /* dma only words the message. The path actually taken is the one the caller chose through
       dma_mode, so the two must agree. */
    vc_check(ret == 0 && memcmp(outp, want, n) == 0 && (in_place || outp[n] == 0x77),
             "%s %s, %s%s", v->name, enc ? "encrypt" : "decrypt",
             dma ? "DMA" : "registers", in_place ? ", in place" : "");
}

static void check_aes_vectors(void)
{
    /* Each path gets six vectors in both directions and one run in place, 13 checks, so 26 in all.
       dma_mode is left at 1. */
    for (int dma = 0; dma <= 1; dma++) {
        set_param("dma_mode", dma ? "1" : "0");
        for (size_t i = 0; i < sizeof(aes_vecs) / sizeof(aes_vecs[0]); i++)
            for (int enc = 1; enc >= 0; enc--)
                check_aes_vec(&aes_vecs[i], enc, dma, 0);
        /* In CBC each plaintext block needs the ciphertext block before it, which an in-place run
           has already overwritten. The result is right only if that block was kept in time. */
        check_aes_vec(&aes_vecs[4], 0, dma, 1); /* CBC decryption in place */
    }
}

static void check_aes_register_edges(void)
{
    const struct aes_vec *v = &aes_vecs[0];
    uint8_t blk[16], want[16];
    AES_TAG t;

    set_param("dma_mode", "0");
    unhex(v->pt, blk);
    unhex(v->ct, want);
    /* The same block twice: ECB has no chaining, so both output blocks must equal the one known
       ciphertext. */
    memcpy(A.va, blk, 16);
    memcpy(A.va + 16, blk, 16);
    memset(A.va + 32, 0x11, 16);
    memset(B.va, 0x77, 64);
    aes_tag(&t, 1, v->blk, v->key_bit, v->key, NULL, 40, A.pa, B.pa);
    /* 40 bytes are two blocks of 16 and 8 left over. Bytes 32 and 39 are the first and last of
       that rest and must keep their poison. */
    vc_check(ioctl(dev, KX_CRYPTO_RUN_AES, &t) == 0 && memcmp(B.va, want, 16) == 0 &&
                 memcmp(B.va + 16, want, 16) == 0 && B.va[32] == 0x77 && B.va[39] == 0x77,
             "registers, 40 bytes: two blocks done, the last 8 output bytes untouched");
    memset(B.va, 0x77, 16);
    /* 15 bytes contain no whole block, so the request succeeds without writing; bytes 0 and 14 are
       the two ends of the range it was given. */
    aes_tag(&t, 1, v->blk, v->key_bit, v->key, NULL, 15, A.pa, B.pa);
    vc_check(ioctl(dev, KX_CRYPTO_RUN_AES, &t) == 0 && B.va[0] == 0x77 && B.va[14] == 0x77,
             "registers, 15 bytes: nothing done, result 0");
}

/* 40,000 bytes by DMA: a first part and two linked items per channel. */
static void check_aes_long(void)
{
    /* 2500 whole blocks, so the DMA path accepts the length, and too much for a single piece. */
    const uint32_t len = 40000;
    const struct aes_vec *ctr = &aes_vecs[5];
    struct bus b[64];
    AES_TAG t;
    int nb, reads = 0, writes = 0, items_r = 0, items_w = 0;

    /* i * 131 alone repeats every 256 bytes. Adding i >> 8 makes each such stretch differ from the
       others in this buffer, so a piece that is repeated or taken from the wrong place changes the
       result. */
    for (uint32_t i = 0; i < len; i++)
        A.va[i] = (uint8_t)(i * 131 + (i >> 8));

    /* the register path gives the reference */
    set_param("dma_mode", "0");
    aes_tag(&t, 1, ctr->blk, ctr->key_bit, ctr->key, ctr->iv, len, A.pa, B.pa);
    vc_check(ioctl(dev, KX_CRYPTO_RUN_AES, &t) == 0, "CTR, 40000 bytes through the registers");

    set_param("dma_mode", "1");
    /* The DMA output goes directly behind the reference copy, at 40000 to 79999, and byte 80000 is
       the guard. The poisoned 1 MiB still ends inside the 2 MiB page. */
    memset(B.va + len, 0x55, 1 << 20);
    bus_clear();
    aes_tag(&t, 1, ctr->blk, ctr->key_bit, ctr->key, ctr->iv, len, A.pa, B.pa + len);
    vc_check(ioctl(dev, KX_CRYPTO_RUN_AES, &t) == 0 && memcmp(B.va, B.va + len, len) == 0 &&
                 B.va[2 * len] == 0x55,
             "CTR, 40000 bytes by DMA equals the register path, nothing written behind");
    nb = bus_read(b, 64);
    for (int i = 0; i < nb; i++) {
        if (b[i].kind == 'R' && b[i].addr == A.pa && b[i].len == len)
            reads++;
        if (b[i].kind == 'W' && b[i].addr == B.pa + len && b[i].len == len)
            writes++;
        /* A list item is 16 bytes, so dividing the logged length gives the same count whether the
           items were fetched one by one or together. */
        if (b[i].kind == 'L')
            *(b[i].ch == 0 ? &items_r : &items_w) += (int)(b[i].len / 16);
    }
    vc_check(reads == 1 && writes == 1 && items_r == 2 && items_w == 2,
             "the DMA read and wrote the 40000 bytes once, through two linked items a channel "
             "(reads %d writes %d items %d/%d)", reads, writes, items_r, items_w);

    /* one set-up, two transfers, one finish: the engine keeps its chain */
    {
        const struct aes_vec *cbc = &aes_vecs[4];
        uint8_t pt[64], ct[64];

        unhex(cbc->pt, pt);
        unhex(cbc->ct, ct);
        memcpy(A.va, pt, 64);
        memset(B.va, 0, 64);
        aes_tag(&t, 1, cbc->blk, cbc->key_bit, cbc->key, cbc->iv, 32, A.pa, B.pa);
        /* The && chain stops at the first request that fails. Both transfers belong to one set-up:
           the third block comes out right only if it is chained to the second ciphertext block and
           not to the IV, which the record still carries. */
        int ok = ioctl(dev, KX_CRYPTO_INIT_AES, &t) == 0 && ioctl(dev, KX_CRYPTO_RW_AES, &t) == 0;
        t.data_in_addr = A.pa + 32;
        t.data_out_addr = B.pa + 32;
        ok = ok && ioctl(dev, KX_CRYPTO_RW_AES, &t) == 0 && ioctl(dev, KX_CRYPTO_DONE_AES, &t) == 0;
        vc_check(ok && memcmp(B.va, ct, 64) == 0,
                 "CBC by initialise, two transfers and finish gives the SP 800-38A ciphertext");
    }
}

static void check_aes_refusals(void)
{
    const struct aes_vec *v = &aes_vecs[0];
    const struct {
        /* Zero in in or out is replaced by A.pa or B.pa, so each case spoils one thing only.
           0xFFFFF000 + 16 still fits in 32 bits and is merely not memory (EFAULT), while
           0xFFFFFF00 + 512 is 0x100000100 and wraps (EINVAL). */
        uint32_t in, out, len;
        int err;
        const char *why;
    } cases[] = {
        { 0x40000000, 0, 16, EFAULT, "input beyond the machine's memory" },
        { 0, 0xE0000000, 16, EFAULT, "output in device space" },
        { 0xFFFFF000, 0, 16, EFAULT, "input at the top of the address space" },
        { 0xFFFFFF00, 0, 512, EINVAL, "a range that wraps past 4 GiB" },
        { 0, 0, 40, EINVAL, "DMA of a partial block" },
    };
    AES_TAG t;
    int32_t junk = 0;

    /* Needed for the 40-byte case: the register path accepts that length, as
       check_aes_register_edges shows. */
    set_param("dma_mode", "1");
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        aes_tag(&t, 1, v->blk, v->key_bit, v->key, NULL, cases[i].len,
                cases[i].in ? cases[i].in : A.pa, cases[i].out ? cases[i].out : B.pa);
        /* Cleared so that an error number left from an earlier call cannot pass for the expected
           one. */
        errno = 0;
        int ret = ioctl(dev, KX_CRYPTO_RUN_AES, &t);
        vc_check(ret < 0 && errno == cases[i].err, "RUN_AES with %s is refused (%s)",
                 cases[i].why, ret < 0 ? strerror(errno) : "accepted");
    }
    aes_tag(&t, 1, v->blk, v->key_bit, v->key, NULL, 16, 0x40000000, B.pa);
    VC_ERRNO(ioctl(dev, KX_CRYPTO_RW_AES, &t), EFAULT, "RW_AES from beyond memory");
    /* Address 16 lies in the unmapped first page, so copying the record from user space fails. */
    VC_ERRNO(ioctl(dev, KX_CRYPTO_RUN_AES, (void *)16), EFAULT, "RUN_AES from an unreadable record");
    VC_ERRNO(ioctl(dev, 0xC04C6508u, &t), EINVAL, "command 0xC04C6508");
    VC_ERRNO(ioctl(dev, _IOWR('e', 17, AES_TAG), &t), EINVAL, "command 'e' 17");
    /* The argument size sits in the ioctl code from bit 16 upwards. Subtracting 0x10000 makes it
       one byte smaller and keeps type and number, so the driver has to compare the whole code. */
    VC_ERRNO(ioctl(dev, KX_CRYPTO_RUN_HASH - 0x10000, &junk), EINVAL, "run-hash code of another size");

    /* channels the driver cannot use */
    aes_tag(&t, 1, v->blk, v->key_bit, v->key, NULL, 16, A.pa, B.pa);
    set_param("dma_ch_br", "9");
    VC_ERRNO(ioctl(dev, KX_CRYPTO_RUN_AES, &t), EINVAL, "AES with input channel 9");
    set_param("dma_ch_br", "1");
    VC_ERRNO(ioctl(dev, KX_CRYPTO_RUN_AES, &t), EINVAL, "AES with one channel for both ways");
    set_param("dma_ch_br", "3");
    /* 16 bytes go in a single piece and need no list, so the channel is accepted here; the 40000
       bytes below do need one and fail with ENOMEM. */
    VC_OK(ioctl(dev, KX_CRYPTO_RUN_AES, &t), "AES with input channel 3, one piece");
    t.data_length = 40000;
    VC_ERRNO(ioctl(dev, KX_CRYPTO_RUN_AES, &t), ENOMEM,
             "AES with input channel 3 and no linked-list slice for it");
    set_param("dma_ch_br", "0");

    /* the engine set up for the register path does not take DMA: bounded */
    set_param("dma_mode", "0");
    aes_tag(&t, 1, v->blk, v->key_bit, v->key, NULL, 16, A.pa, B.pa);
    ioctl(dev, KX_CRYPTO_INIT_AES, &t);
    /* RW_AES is expected to use DMA although dma_mode is 0. The wait has to give up with ETIMEDOUT
       instead of holding the caller for ever. */
    VC_ERRNO(ioctl(dev, KX_CRYPTO_RW_AES, &t), ETIMEDOUT,
             "a DMA transfer the engine does not take ends in a time-out");
    ioctl(dev, KX_CRYPTO_DONE_AES, &t);
    set_param("dma_mode", "1");
    /* An ordinary vector after the time-out shows that the engine and the driver are usable again. */
    check_aes_vec(v, 1, 1, 0);
}

/* ------------------------------------------------------------------------
 * SHA-1
 */

static const struct {
    /* Entries 0, 2 and 3 are used by index in the checks below, so their order matters. Digests
       are in lower case to match what digest_hex prints. */
    const char *name;
    const char *text; /* NULL: one million 'a' */
    const char *digest;
} sha1_vecs[] = {
    { "\"abc\"", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d" },
    { "the empty message", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709" },
    { "the 448-bit message", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
      "84983e441c3bd26ebaae4aa1f95129e5e54670f1" },
    { "one million 'a'", NULL, "34aa973cd4c4daa4f61eeb2bdbad27316534016f" },
};

/* Places the message at the start of A and returns its length, 0 for the empty one. Checks share
   A, so each puts its message there again before hashing. */
static uint32_t put_message(size_t i)
{
    if (sha1_vecs[i].text) {
        size_t n = strlen(sha1_vecs[i].text);

        memcpy(A.va, sha1_vecs[i].text, n);
        return (uint32_t)n;
    }
    memset(A.va, 'a', 1000000);
    return 1000000;
}

static void check_sha1(void)
{
    char d[41];

    for (size_t i = 0; i < sizeof(sha1_vecs) / sizeof(sha1_vecs[0]); i++) {
        uint32_t n = put_message(i);
        int ret = hash_run(0, A.pa, n, d);

        vc_check(ret == 0 && strcmp(d, sha1_vecs[i].digest) == 0, "SHA-1 of %s (got %s)",
                 sha1_vecs[i].name, d);
    }

    /* one million 'a' in pieces: initialise, 16 writes, finish */
    {
        HASH_TAG t = { .total_length = 1000000 };
        uint32_t off = 0;
        int ok;

        put_message(3);
        ok = ioctl(dev, KX_CRYPTO_INIT_HASH, &t) == 0;
        while (ok && off < 1000000) {
            t.data_in_addr = A.pa + off;
            /* Fifteen pieces of 64000 bytes make 960000, and the sixteenth has the remaining
               40000. Both sizes are multiples of 64, so each piece is made of whole SHA-1 blocks. */
            t.data_length = 1000000 - off < 64000 ? 1000000 - off : 64000;
            ok = ioctl(dev, KX_CRYPTO_WRITE_HASH, &t) == 0;
            off += t.data_length;
        }
        ok = ok && ioctl(dev, KX_CRYPTO_DONE_HASH, &t) == 0;
        digest_hex(&t, d);
        vc_check(ok && strcmp(d, sha1_vecs[3].digest) == 0,
                 "SHA-1 of one million 'a' in 16 pieces (got %s)", d);
    }
}

/* Pieces that are not whole blocks: the engine gets one word more, and
 * none of it from behind the caller's data. */
static void check_sha1_tail(void)
{
    const struct {
        /* caller_bytes are read straight from the message, tail_words come from elsewhere. 101
           bytes are 25 words and one byte: 100 bytes are read in place and the last byte travels
           in a driver word. 128 is two full blocks and needs no extra word. */
        uint32_t len;
        const char *digest;
        uint32_t caller_bytes, tail_words;
    } cases[] = {
        { 100, "3f71dcdbf6bc96928567def05ed9ea78c15f0622", 100, 1 },
        { 101, "1077012044ad7f1357f087a442f1491b455dcd4d", 100, 1 },
        { 128, "22485dc0d1e1d6e9e93e4a2a4667b8e979456379", 128, 0 },
    };
    /* Offset 8088, word-aligned. The 100-byte piece ends at 8188, so the word behind it is the
       last of the page, and the 128-byte piece runs on into the next page. */
    const uint32_t at = A.pa + 8192 - 104; /* the piece ends near a page end */

    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        uint8_t *p = A.va + (at - A.pa);
        struct bus b[16];
        uint32_t inside = 0, outside = 0;
        char d[41];
        int nb, ret;

        /* Fills more than the longest piece, so the bytes behind each piece are known and not
           zero: p[100] is 189 and p[101] is 196. Sending them would not go unnoticed. */
        for (uint32_t k = 0; k < 200; k++)
            p[k] = (uint8_t)(k * 7 + 1);
        bus_clear();
        ret = hash_run(0, at, cases[i].len, d);
        nb = bus_read(b, 16);
        for (int k = 0; k < nb; k++) {
            if (b[k].kind != 'R')
                continue;
            /* A read counts as inside only if all of it is; one that runs past the end goes to
               outside in full and upsets both totals. */
            if (b[k].addr >= at && b[k].addr + b[k].len <= at + cases[i].len)
                inside += b[k].len;
            else
                outside += b[k].len;
        }
        vc_check(ret == 0 && strcmp(d, cases[i].digest) == 0 &&
                     inside == cases[i].caller_bytes && outside == 4 * cases[i].tail_words,
                 "a %u-byte piece: right digest, %u of the caller's bytes and %u driver word(s) "
                 "sent (got %s, %u, %u)",
                 cases[i].len, cases[i].caller_bytes, cases[i].tail_words, d, inside,
                 outside / 4);
    }
}

static void check_sha1_edges(void)
{
    /* Times 8 this is 0x100000200 bits, one bit more than 32 can hold; a count kept in 32 bits
       would lose the 1 expected at 0xE4. */
    HASH_TAG t = { .total_length = 0x20000040 };
    char d[41];

    vc_check(ioctl(dev, KX_CRYPTO_INIT_HASH, &t) == 0 && model_reg(0xE0) == 0x00000200 &&
                 model_reg(0xE4) == 0x00000001,
             "a 512 MiB + 64 byte message is 0x1_00000200 bits (got %08x %08x)",
             model_reg(0xE4), model_reg(0xE0));

    put_message(0);
    VC_ERRNO(hash_run(1, A.pa, 3, d), ETIMEDOUT, "a hash mode the engine does not finish");
    vc_check(hash_run(0, A.pa, 3, d) == 0 && strcmp(d, sha1_vecs[0].digest) == 0,
             "the engine hashes again after the time-out");

    t.total_length = 64;
    t.hash_mode = 0;
    t.data_in_addr = A.pa;
    t.data_length = 32;
    /* If INIT_HASH or WRITE_HASH fails, the expression is 0 and the check fails, so an ETIMEDOUT
       from those two cannot stand in for the one expected from DONE_HASH. */
    VC_ERRNO(ioctl(dev, KX_CRYPTO_INIT_HASH, &t) == 0 && ioctl(dev, KX_CRYPTO_WRITE_HASH, &t) == 0
                 ? ioctl(dev, KX_CRYPTO_DONE_HASH, &t) : 0,
             ETIMEDOUT, "finishing a message with half of it written");

    t.data_in_addr = 0x40000000;
    t.data_length = 64;
    VC_ERRNO(ioctl(dev, KX_CRYPTO_RUN_HASH, &t), EFAULT, "hashing from beyond memory");
    VC_ERRNO(ioctl(dev, KX_CRYPTO_DONE_HASH, (void *)16), EFAULT,
             "DONE_HASH with an unreadable record");
}

/* Two processes hash at once; each gets its own digests. */
static void check_concurrency(void)
{
    const char *msg[2] = { sha1_vecs[0].text, sha1_vecs[2].text };
    pid_t pid[2];

    /* Both messages are written before the forks. A is a private mapping, so a write while a child
       shares it may land in a copy at another physical address than A.pa. The children only pass
       addresses on. */
    memcpy(A.va, msg[0], strlen(msg[0]));
    memcpy(A.va + 4096, msg[1], strlen(msg[1]));
    for (int c = 0; c < 2; c++) {
        pid[c] = fork();
        if (pid[c] == 0) {
            const char *want = c ? sha1_vecs[2].digest : sha1_vecs[0].digest;
            char d[41];

            for (int k = 0; k < 40; k++)
                if (hash_run(0, A.pa + 4096 * c, (uint32_t)strlen(msg[c]), d) != 0 ||
                    strcmp(d, want) != 0)
                    _exit(1);
            _exit(0);
        }
    }
    vc_check(vc_child_status(pid[0]) == 0 && vc_child_status(pid[1]) == 0,
             "two processes hashing at once get their own digests 40 times each");
}

static void check_unprivileged(void)
{
    pid_t pid = fork();

    if (pid == 0) {
        char d[41];

        /* The group goes first, since a process that has given up root may no longer change it.
           Setting all three ids leaves no saved root id to return to, and the capabilities go with
           them. */
        if (setresgid(65534, 65534, 65534) || setresuid(65534, 65534, 65534))
            _exit(2);
        errno = 0;
        /* The descriptor was opened by root and inherited, so the refusal must come from the
           request itself. Exit status 1 means it was not refused with EPERM, 2 that the ids could
           not be changed. */
        _exit(hash_run(0, A.pa, 3, d) < 0 && errno == EPERM ? 0 : 1);
    }
    vc_check(vc_child_status(pid) == 0,
             "a process without CAP_SYS_RAWIO cannot use an open device");
}

int main(int argc, char **argv)
{
    const char *module = argc > 1 ? argv[1] : "/lib/modules/kx/kx_crypto.ko";

    vc_name = "kx_crypto";
    /* Each result leaves the process as soon as its line ends, even into a pipe, so the lines
       before a crash of the machine are not lost. */
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (!VC_OK(vc_load_module(module, ""), "loading kx_crypto"))
        return vc_done();
    dev = open("/dev/" KX_CRYPTO_DEVICE, O_RDWR | O_CLOEXEC);
    if (!vc_check(dev >= 0, "the misc device /dev/security appears") ||
        !vc_check(hp_get(&A) == 0 && hp_get(&B) == 0, "two huge pages below 4 GiB for data"))
        return vc_done();

    check_aes_vectors();
    check_aes_register_edges();
    check_aes_long();
    check_aes_refusals();
    check_sha1();
    check_sha1_tail();
    check_sha1_edges();
    check_concurrency();
    check_unprivileged();

    /* An open descriptor keeps the module in use, so it has to go before the unload. */
    close(dev);
    VC_OK(vc_unload_module("kx_crypto"), "unloading kx_crypto");
    return vc_done();
}

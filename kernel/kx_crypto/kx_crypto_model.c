// SPDX-License-Identifier: GPL-2.0
/*
 * kx_crypto_model.c - the crypto engine, its DMA controller, clock and reset
 * as a model, for running the driver in a virtual machine without the SoC.
 *
 * The model keeps the four register files and acts on each write as the
 * hardware does:
 * - AES core (the kernel's AES library): ECB, CBC and CTR with 128-, 192-
 *   and 256-bit keys. On the register path one block runs per AES run
 *   command, from the input text registers to the output text registers. On
 *   the DMA path, once running, it takes 16-byte blocks from its input FIFO
 *   (request line 27) and gives them to its output FIFO (line 28), with the
 *   byte swaps of the control register. Like the engine it stands for, its
 *   CBC decryption on the register path latches the input block as the
 *   chaining value before the final XOR.
 * - Hash core (the kernel's SHA-1 block function): a rising enable bit
 *   starts a message with the initial-state registers and the 64-bit message
 *   size; while the hash run command is on it takes words from its FIFO
 *   (line 29), drops bytes behind the message size, pads and publishes the
 *   digest once the whole message is in, and only then reports idle. Its
 *   other hash mode is not built: such a message never completes.
 * - DMA controller in the PL080 layout: a channel whose configuration gets
 *   its enable bit moves 32-bit words between memory and the FIFO its flow
 *   control and request line name, follows linked-list items, updates its
 *   registers as it goes and clears its enable bit when done. A FIFO address
 *   or memory address that does not exist stops the channel with an error.
 * - Nothing works while the clock is off or the reset bit holds the engine.
 *
 * Work happens synchronously inside the register write that allows it.
 *
 * debugfs "kx_crypto_model/":
 *   regs  the engine's register file, one "offset value" line per word
 *   bus   the memory the DMA controller read (R), wrote (W) and took linked
 *         items from (L), as "kind channel address bytes" lines of adjoining
 *         accesses; a write clears it
 */
#include <crypto/aes.h>
#include <crypto/sha1.h>
#include <linux/debugfs.h>
#include <linux/io.h>
#include <linux/mm.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/sched.h>
#include <linux/seq_file.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/swab.h>
#include <asm/unaligned.h>

#include "kx_crypto_hw.h"

#define KXM_BUS_ADDR 0xC0015000u /* the engine as the model's DMA bus sees it */
#define KXM_ENGINE_WORDS (0x100 / 4)
#define KXM_DMAC_WORDS (DMAC_CH(DMAC_CHANNELS) / 4)
#define KXM_AES_FIFO 4   /* words: one block each way */
#define KXM_HASH_FIFO 16
#define KXM_BUS_LOG 512

struct kxm_access {
	char kind; /* R, W, L */
	u8 ch;
	u32 addr, len;
};

struct kxm_state {
	struct mutex lock;
	u32 eng[KXM_ENGINE_WORDS];
	u32 dmac[KXM_DMAC_WORDS];
	u32 clock, reset;

	/* AES core */
	struct crypto_aes_ctx ctx;
	u8 chain[16];
	u32 aes_in[KXM_AES_FIFO];
	unsigned int aes_in_n;
	u32 aes_out[KXM_AES_FIFO];
	unsigned int aes_out_n, aes_out_pos;
	bool aes_running;

	/* hash core */
	u32 hash_fifo[KXM_HASH_FIFO];
	unsigned int hash_fifo_n;
	bool hash_running, hash_done;
	u32 h[SHA1_DIGEST_WORDS];
	u32 ws[SHA1_WORKSPACE_WORDS];
	u8 block[SHA1_BLOCK_SIZE];
	unsigned int block_n;
	u64 fed, total;

	/* bus log */
	struct kxm_access bus[KXM_BUS_LOG];
	unsigned int nbus, bus_lost;
	struct dentry *dir;
};

static struct kxm_state *kxm;

static bool kxm_engine_on(void)
{
	return (kxm->clock & CE_CLOCK_EN) && (kxm->reset & CE_RESET_RELEASE);
}

static u32 kxm_reg(unsigned int off)
{
	return kxm->eng[off / 4];
}

static void kxm_engine_clear(void)
{
	memset(kxm->eng, 0, sizeof(kxm->eng));
	memset(kxm->chain, 0, sizeof(kxm->chain));
	kxm->aes_in_n = kxm->aes_out_n = kxm->aes_out_pos = 0;
	kxm->aes_running = false;
	kxm->hash_fifo_n = 0;
	kxm->hash_running = kxm->hash_done = false;
}

/* Memory as a bus master sees it: len bytes at phys within one page. */
static void *kxm_mem(u32 phys, u32 len)
{
	if (!len || PHYS_PFN(phys) != PHYS_PFN((u64)phys + len - 1) ||
	    !pfn_valid(PHYS_PFN(phys)) || !page_is_ram(PHYS_PFN(phys)))
		return NULL;
	return phys_to_virt(phys);
}

/* Notes a bus access, joined to a recent one of its kind that it continues. */
static void kxm_log(char kind, unsigned int ch, u32 addr, u32 len)
{
	unsigned int i;

	for (i = kxm->nbus; i > 0 && i + 8 > kxm->nbus; i--) {
		struct kxm_access *a = &kxm->bus[i - 1];

		if (a->kind == kind && a->ch == ch && a->addr + a->len == addr) {
			a->len += len;
			return;
		}
	}
	if (kxm->nbus == KXM_BUS_LOG) {
		kxm->bus_lost++;
		return;
	}
	kxm->bus[kxm->nbus++] = (struct kxm_access){ kind, ch, addr, len };
}

/* ------------------------------------------------------------------------
 * AES core
 */

static void kxm_xor(u8 *dst, const u8 *a, const u8 *b)
{
	int i;

	for (i = 0; i < 16; i++)
		dst[i] = a[i] ^ b[i];
}

static void kxm_aes_block(const u8 *in, u8 *out, bool dma)
{
	static const unsigned int key_len[4] = { 16, 24, 32, 32 };
	u32 ctrl = kxm_reg(CE_AES_CTRL);
	unsigned int klen = key_len[(ctrl >> CE_AES_KEY_SHIFT) & 3];
	bool enc = ctrl & CE_AES_ENCODER;
	u8 key[32], x[16];
	int i;

	for (i = 0; i < klen / 4; i++)
		put_unaligned_be32(kxm_reg(CE_AES_KEY(i)), key + 4 * i);
	aes_expandkey(&kxm->ctx, key, klen);

	switch ((ctrl >> CE_AES_BLK_SHIFT) & 3) {
	case 1: /* CBC */
		if (enc) {
			kxm_xor(x, in, kxm->chain);
			aes_encrypt(&kxm->ctx, out, x);
			memcpy(kxm->chain, out, 16);
		} else if (dma) {
			memcpy(x, in, 16);
			aes_decrypt(&kxm->ctx, out, x);
			kxm_xor(out, out, kxm->chain);
			memcpy(kxm->chain, x, 16);
		} else {
			memcpy(kxm->chain, in, 16); /* latched too early */
			aes_decrypt(&kxm->ctx, out, in);
			kxm_xor(out, out, kxm->chain);
		}
		break;
	case 2: /* CTR */
		aes_encrypt(&kxm->ctx, x, kxm->chain);
		kxm_xor(out, in, x);
		for (i = 15; i >= 0 && ++kxm->chain[i] == 0; i--)
			;
		break;
	default: /* ECB */
		if (enc)
			aes_encrypt(&kxm->ctx, out, in);
		else
			aes_decrypt(&kxm->ctx, out, in);
		break;
	}
	memzero_explicit(key, sizeof(key));
}

/* One block from the input text registers to the output text registers. */
static void kxm_aes_run_registers(void)
{
	u8 in[16], out[16];
	int i;

	for (i = 0; i < 4; i++)
		put_unaligned_be32(kxm_reg(CE_AES_IN(i)), in + 4 * i);
	kxm_aes_block(in, out, false);
	for (i = 0; i < 4; i++)
		kxm->eng[CE_AES_OUT(i) / 4] = get_unaligned_be32(out + 4 * i);
}

/* DMA path: a full input FIFO becomes a full output FIFO. */
static bool kxm_aes_step(void)
{
	u32 ctrl = kxm_reg(CE_AES_CTRL);
	u8 in[16], out[16];
	int i;

	if (!kxm->aes_running || !(ctrl & CE_AES_EN) || !(ctrl & CE_AES_DMA) ||
	    kxm->aes_in_n < KXM_AES_FIFO || kxm->aes_out_n)
		return false;
	for (i = 0; i < 4; i++) {
		u32 w = kxm->aes_in[i];

		put_unaligned_be32(ctrl & CE_AES_IN_SWAP ? swab32(w) : w, in + 4 * i);
	}
	kxm->aes_in_n = 0;
	kxm_aes_block(in, out, true);
	for (i = 0; i < 4; i++) {
		u32 w = get_unaligned_be32(out + 4 * i);

		kxm->aes_out[i] = ctrl & CE_AES_OUT_SWAP ? swab32(w) : w;
	}
	kxm->aes_out_n = KXM_AES_FIFO;
	kxm->aes_out_pos = 0;
	return true;
}

/* ------------------------------------------------------------------------
 * Hash core
 */

static void kxm_hash_start(void)
{
	u64 bits = (u64)kxm_reg(CE_HASH_LEN_HI) << 32 | kxm_reg(CE_HASH_LEN_LO);
	int i;

	for (i = 0; i < SHA1_DIGEST_WORDS; i++)
		kxm->h[i] = kxm_reg(CE_HASH_INIT(i));
	kxm->total = bits / 8;
	kxm->fed = 0;
	kxm->block_n = 0;
	kxm->hash_done = false;
}

static bool kxm_hash_taking(void)
{
	u32 ctrl = kxm_reg(CE_HASH_CTRL);

	return (ctrl & CE_HASH_EN) && kxm->hash_running && !kxm->hash_done &&
	       !((ctrl >> CE_HASH_MODE_SHIFT) & 1);
}

static void kxm_hash_bytes(const u8 *p, u32 n)
{
	n = min_t(u64, n, kxm->total - kxm->fed); /* bytes behind the message are dropped */
	kxm->fed += n;
	while (n) {
		u32 k = min_t(u32, n, SHA1_BLOCK_SIZE - kxm->block_n);

		memcpy(kxm->block + kxm->block_n, p, k);
		kxm->block_n += k;
		p += k;
		n -= k;
		if (kxm->block_n == SHA1_BLOCK_SIZE) {
			sha1_transform(kxm->h, kxm->block, kxm->ws);
			kxm->block_n = 0;
		}
	}
}

/* Words as the DMA bus delivers them (little-endian loads). */
static void kxm_hash_words(const u32 *w, u32 count)
{
	bool swap = kxm_reg(CE_HASH_CTRL) & CE_HASH_IN_SWAP;
	u8 buf[64];

	while (count) {
		u32 k = min_t(u32, count, sizeof(buf) / 4), i;

		for (i = 0; i < k; i++)
			put_unaligned_be32(swap ? swab32(w[i]) : w[i], buf + 4 * i);
		kxm_hash_bytes(buf, 4 * k);
		w += k;
		count -= k;
	}
}

static void kxm_hash_finish(void)
{
	u64 bits = (u64)kxm_reg(CE_HASH_LEN_HI) << 32 | kxm_reg(CE_HASH_LEN_LO);
	int i;

	kxm->block[kxm->block_n++] = 0x80;
	if (kxm->block_n > SHA1_BLOCK_SIZE - 8) {
		memset(kxm->block + kxm->block_n, 0, SHA1_BLOCK_SIZE - kxm->block_n);
		sha1_transform(kxm->h, kxm->block, kxm->ws);
		kxm->block_n = 0;
	}
	memset(kxm->block + kxm->block_n, 0, SHA1_BLOCK_SIZE - 8 - kxm->block_n);
	put_unaligned_be64(bits, kxm->block + SHA1_BLOCK_SIZE - 8);
	sha1_transform(kxm->h, kxm->block, kxm->ws);
	for (i = 0; i < SHA1_DIGEST_WORDS; i++)
		kxm->eng[CE_HASH_RESULT(i) / 4] = kxm->h[i];
	kxm->hash_done = true;
}

static bool kxm_hash_step(void)
{
	if (!kxm_hash_taking())
		return false;
	if (kxm->hash_fifo_n) {
		kxm_hash_words(kxm->hash_fifo, kxm->hash_fifo_n);
		kxm->hash_fifo_n = 0;
		return true;
	}
	if (kxm->fed == kxm->total) {
		kxm_hash_finish();
		return true;
	}
	return false;
}

/* ------------------------------------------------------------------------
 * DMA controller
 */

static u32 *kxm_ch(unsigned int n)
{
	return &kxm->dmac[DMAC_CH(n) / 4];
}

static void kxm_ch_stop(u32 *r, const char *why)
{
	if (why)
		pr_err("kx_crypto model: DMA channel %ld: %s (src %08x dst %08x)\n",
		       (long)(r - kxm_ch(0)) / 8, why, r[0], r[1]);
	r[4] &= ~DMAC_CFG_EN;
}

/* Memory to engine: up to count words from src. Returns words moved. */
static u32 kxm_to_engine(unsigned int ch, unsigned int line, u32 fifo_addr, u32 src, u32 count,
			 bool *bad)
{
	u32 page_words = (PAGE_SIZE - offset_in_page(src)) / 4;
	const __le32 *p;
	u32 n, i;

	*bad = false;
	if ((line == CE_DREQ_AES_IN && fifo_addr != KXM_BUS_ADDR + CE_AES_IN_FIFO) ||
	    (line == CE_DREQ_HASH_IN && fifo_addr != KXM_BUS_ADDR + CE_HASH_IN_FIFO) ||
	    (line != CE_DREQ_AES_IN && line != CE_DREQ_HASH_IN)) {
		*bad = true;
		return 0;
	}
	if (!kxm_engine_on())
		return 0;
	n = min(count, page_words);
	if (line == CE_DREQ_AES_IN)
		n = min(n, KXM_AES_FIFO - kxm->aes_in_n);
	else if (!kxm_hash_taking() || kxm->hash_fifo_n)
		n = min(n, KXM_HASH_FIFO - kxm->hash_fifo_n);
	if (!n)
		return 0;
	p = kxm_mem(src, 4 * n);
	if (!p) {
		*bad = true;
		return 0;
	}
	kxm_log('R', ch, src, 4 * n);
	if (line == CE_DREQ_AES_IN) {
		for (i = 0; i < n; i++)
			kxm->aes_in[kxm->aes_in_n++] = le32_to_cpu(p[i]);
	} else if (kxm_hash_taking() && !kxm->hash_fifo_n) {
		u32 w[16];

		for (i = 0; i < n; i += 16) {
			u32 k = min(n - i, 16u), j;

			for (j = 0; j < k; j++)
				w[j] = le32_to_cpu(p[i + j]);
			kxm_hash_words(w, k);
		}
	} else {
		for (i = 0; i < n; i++)
			kxm->hash_fifo[kxm->hash_fifo_n++] = le32_to_cpu(p[i]);
	}
	return n;
}

/* Engine to memory: up to count words to dst. Returns words moved. */
static u32 kxm_from_engine(unsigned int ch, unsigned int line, u32 fifo_addr, u32 dst, u32 count,
			   bool *bad)
{
	u32 page_words = (PAGE_SIZE - offset_in_page(dst)) / 4;
	__le32 *p;
	u32 n, i;

	*bad = line != CE_DREQ_AES_OUT || fifo_addr != KXM_BUS_ADDR + CE_AES_OUT_FIFO;
	if (*bad || !kxm_engine_on())
		return 0;
	n = min3(count, page_words, kxm->aes_out_n - kxm->aes_out_pos);
	if (!n)
		return 0;
	p = kxm_mem(dst, 4 * n);
	if (!p) {
		*bad = true;
		return 0;
	}
	kxm_log('W', ch, dst, 4 * n);
	for (i = 0; i < n; i++)
		p[i] = cpu_to_le32(kxm->aes_out[kxm->aes_out_pos++]);
	if (kxm->aes_out_pos == kxm->aes_out_n)
		kxm->aes_out_n = kxm->aes_out_pos = 0;
	return n;
}

/* Runs channel n as far as the engine lets it. Returns whether it moved. */
static bool kxm_ch_step(unsigned int n)
{
	u32 *r = kxm_ch(n); /* src, dst, lli, ctrl, cfg */
	bool progress = false;

	while ((r[4] & DMAC_CFG_EN) && !(r[4] & DMAC_CFG_HALT)) {
		u32 cfg = r[4], ctrl = r[3], words = ctrl & DMAC_CTRL_SIZE_MASK;
		unsigned int flow = (cfg >> DMAC_CFG_FLOW_SHIFT) & DMAC_CFG_FLOW_MASK;
		u32 moved;
		bool bad;

		if (!words) {
			const struct kxc_lli *it;

			if (!r[2]) {
				kxm_ch_stop(r, NULL); /* done */
				return true;
			}
			it = kxm_mem(r[2], sizeof(*it));
			if (!it) {
				kxm_ch_stop(r, "linked-list item out of memory");
				return true;
			}
			kxm_log('L', n, r[2], sizeof(*it));
			r[0] = le32_to_cpu(it->src);
			r[1] = le32_to_cpu(it->dst);
			r[2] = le32_to_cpu(it->next);
			r[3] = le32_to_cpu(it->ctrl);
			progress = true;
			continue;
		}
		if (flow == DMAC_FLOW_MEM_TO_IO)
			moved = kxm_to_engine(n, (cfg >> DMAC_CFG_DST_SHIFT) & DMAC_CFG_LINE_MASK,
					      r[1], r[0], words, &bad);
		else if (flow == DMAC_FLOW_IO_TO_MEM)
			moved = kxm_from_engine(n, (cfg >> DMAC_CFG_SRC_SHIFT) & DMAC_CFG_LINE_MASK,
						r[0], r[1], words, &bad);
		else
			moved = 0, bad = true;
		if (bad) {
			kxm_ch_stop(r, "bus error");
			return true;
		}
		if (!moved)
			break;
		if (ctrl & DMAC_CTRL_SI)
			r[0] += 4 * moved;
		if (ctrl & DMAC_CTRL_DI)
			r[1] += 4 * moved;
		r[3] = (ctrl & ~DMAC_CTRL_SIZE_MASK) | (words - moved);
		progress = true;
		cond_resched();
	}
	return progress;
}

static void kxm_pump(void)
{
	bool progress;
	unsigned int n;

	do {
		progress = false;
		for (n = 0; n < DMAC_CHANNELS; n++)
			progress |= kxm_ch_step(n);
		progress |= kxm_aes_step();
		progress |= kxm_hash_step();
	} while (progress);
}

/* ------------------------------------------------------------------------
 * Register accessors
 */

static void kxm_engine_write(unsigned int off, u32 val)
{
	u32 old = kxm->eng[off / 4];
	u32 ctrl = kxm_reg(CE_AES_CTRL);

	switch (off) {
	case CE_CMD:
		kxm->eng[0] = val;
		if (val & CE_CMD_AES_IV_LOAD) {
			int i;

			for (i = 0; i < 4; i++)
				put_unaligned_be32(kxm_reg(CE_AES_IV(i)), kxm->chain + 4 * i);
		}
		kxm->aes_running = false;
		if ((val & CE_CMD_AES_RUN) && (ctrl & CE_AES_EN)) {
			if (ctrl & CE_AES_DMA)
				kxm->aes_running = true;
			else
				kxm_aes_run_registers();
		}
		kxm->hash_running = val & CE_CMD_HASH_RUN;
		break;
	case CE_AES_CTRL:
		kxm->eng[off / 4] = val;
		if (!(val & CE_AES_EN))
			kxm->aes_running = false;
		break;
	case CE_HASH_CTRL:
		kxm->eng[off / 4] = val;
		if ((val & CE_HASH_EN) && !(old & CE_HASH_EN))
			kxm_hash_start();
		break;
	case CE_AES_OUT(0) ... CE_AES_OUT(3):
	case CE_HASH_RESULT(0) ... CE_HASH_RESULT(4):
		break; /* read-only */
	default:
		kxm->eng[off / 4] = val;
		break;
	}
}

static u32 kxm_engine_read(unsigned int off)
{
	if (off == CE_CMD) {
		bool aes_idle = !(kxm->aes_running && (kxm->aes_in_n || kxm->aes_out_n));
		bool hash_idle = !(kxm_reg(CE_HASH_CTRL) & CE_HASH_EN) || kxm->hash_done;

		return (kxm->eng[0] & ~CE_CMD_FIELD) | (aes_idle ? CE_STAT_AES_IDLE : 0) |
		       (hash_idle ? CE_STAT_HASH_IDLE : 0);
	}
	return kxm->eng[off / 4];
}

static u32 kxm_dmac_read(unsigned int off)
{
	u32 val = 0;
	unsigned int n;

	if (off != DMAC_ENBLD_CHNS)
		return kxm->dmac[off / 4];
	for (n = 0; n < DMAC_CHANNELS; n++)
		if (*(kxm_ch(n) + DMAC_CH_CFG / 4) & DMAC_CFG_EN)
			val |= BIT(n);
	return val;
}

u32 kxc_readl(enum kxc_block blk, unsigned int off)
{
	u32 val = 0;

	if (off & 3)
		return 0;
	mutex_lock(&kxm->lock);
	switch (blk) {
	case KXC_ENGINE:
		if (off < sizeof(kxm->eng) && kxm_engine_on())
			val = kxm_engine_read(off);
		break;
	case KXC_DMAC:
		if (off < sizeof(kxm->dmac))
			val = kxm_dmac_read(off);
		break;
	case KXC_CLOCK:
		val = off ? 0 : kxm->clock;
		break;
	case KXC_RESET:
		val = off ? 0 : kxm->reset;
		break;
	}
	mutex_unlock(&kxm->lock);
	return val;
}

void kxc_writel(enum kxc_block blk, unsigned int off, u32 val)
{
	if (off & 3)
		return;
	mutex_lock(&kxm->lock);
	switch (blk) {
	case KXC_ENGINE:
		if (off < sizeof(kxm->eng) && kxm_engine_on())
			kxm_engine_write(off, val);
		break;
	case KXC_DMAC:
		if (off < sizeof(kxm->dmac) && off != DMAC_ENBLD_CHNS)
			kxm->dmac[off / 4] = val;
		break;
	case KXC_CLOCK:
		if (!off)
			kxm->clock = val;
		break;
	case KXC_RESET:
		if (!off) {
			if (!(val & CE_RESET_RELEASE))
				kxm_engine_clear();
			kxm->reset = val;
		}
		break;
	}
	kxm_pump();
	mutex_unlock(&kxm->lock);
}

/* ------------------------------------------------------------------------
 * debugfs
 */

static int kxm_regs_show(struct seq_file *m, void *v)
{
	unsigned int off;

	mutex_lock(&kxm->lock);
	for (off = 0; off < sizeof(kxm->eng); off += 4)
		seq_printf(m, "%02x %08x\n", off, kxm->eng[off / 4]);
	mutex_unlock(&kxm->lock);
	return 0;
}
DEFINE_SHOW_ATTRIBUTE(kxm_regs);

static int kxm_bus_show(struct seq_file *m, void *v)
{
	unsigned int i;

	mutex_lock(&kxm->lock);
	for (i = 0; i < kxm->nbus; i++)
		seq_printf(m, "%c %u %08x %u\n", kxm->bus[i].kind, kxm->bus[i].ch,
			   kxm->bus[i].addr, kxm->bus[i].len);
	if (kxm->bus_lost)
		seq_printf(m, "lost %u\n", kxm->bus_lost);
	mutex_unlock(&kxm->lock);
	return 0;
}

static int kxm_bus_open(struct inode *inode, struct file *file)
{
	return single_open_size(file, kxm_bus_show, NULL, KXM_BUS_LOG * 32);
}

static ssize_t kxm_bus_write(struct file *file, const char __user *buf, size_t count,
			     loff_t *ppos)
{
	mutex_lock(&kxm->lock);
	kxm->nbus = 0;
	kxm->bus_lost = 0;
	mutex_unlock(&kxm->lock);
	return count;
}

static const struct file_operations kxm_bus_fops = {
	.owner = THIS_MODULE,
	.open = kxm_bus_open,
	.read = seq_read,
	.llseek = seq_lseek,
	.release = single_release,
	.write = kxm_bus_write,
};

u32 kxc_engine_bus_addr(void)
{
	return KXM_BUS_ADDR;
}

int kxc_hw_attach(void)
{
	kxm = kzalloc(sizeof(*kxm), GFP_KERNEL);
	if (!kxm)
		return -ENOMEM;
	mutex_init(&kxm->lock);
	kxm->reset = CE_RESET_RELEASE; /* out of reset, clock off, as after power-on */
	kxm->dir = debugfs_create_dir("kx_crypto_model", NULL);
	debugfs_create_file("regs", 0400, kxm->dir, NULL, &kxm_regs_fops);
	debugfs_create_file("bus", 0600, kxm->dir, NULL, &kxm_bus_fops);
	pr_info("kx_crypto: engine and DMA controller are models\n");
	return 0;
}

void kxc_hw_detach(void)
{
	debugfs_remove_recursive(kxm->dir);
	kfree_sensitive(kxm);
	kxm = NULL;
}

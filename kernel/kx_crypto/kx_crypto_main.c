// SPDX-License-Identifier: GPL-2.0
/*
 * kx_crypto_main.c - driver of the SoC's crypto engine (AES and SHA-1) and
 * of the DMA that feeds it; misc device "security".
 *
 * A caller fills a command record (include/kx/kx_crypto.h) with the mode,
 * key, IV and the physical addresses and length of its data and issues one of
 * eight commands. AES data goes through the engine's text registers, 16 bytes
 * per engine run, or by DMA through the engine's FIFOs (module parameter
 * dma_mode); hash data always goes by DMA.
 *
 * DESIGN
 * - One mutex (crypto_mutex) serialises every command of every opener: the
 *   engine keeps its key, IV and modes between commands, so initialise,
 *   transfers and finish may be separate commands.
 * - Caller data is named by physical address, which is what the DMA
 *   controller needs. Commands therefore need CAP_SYS_RAWIO (the right to
 *   reach physical memory), and every range is checked to be RAM in the
 *   kernel's linear mapping before the engine or the CPU touches it. Only the
 *   caller's bytes are ever read: the engine's extra word behind a hash piece
 *   comes from the driver's own memory.
 * - Transfers longer than one DMA item go as linked-list chains of 16,380-byte
 *   items in the channel's 16 KiB slice of the linked-list area.
 * - Every wait on the engine or a channel is bounded; a time-out stops the
 *   channels, resets the engine (so nothing of the command lingers in its
 *   FIFOs) and returns -ETIMEDOUT.
 * - The register blocks are reached through kx_crypto_hw.h, so the same
 *   driver runs on the board and against the model of a virtual machine.
 */
#include <linux/capability.h>
#include <linux/dma-mapping.h>
#include <linux/delay.h>
#include <linux/fs.h>
#include <linux/io.h>
#include <linux/iopoll.h>
#include <linux/miscdevice.h>
#include <linux/mm.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/overflow.h>
#include <linux/uaccess.h>
#include <asm/unaligned.h>

#include <kx/kx_crypto.h>
#include "kx_crypto_hw.h"

static unsigned int dma_ch_hr = 0;
module_param(dma_ch_hr, uint, 0644);
MODULE_PARM_DESC(dma_ch_hr, "DMA channel that feeds the hash engine");
static unsigned int dma_ch_bw = 1;
module_param(dma_ch_bw, uint, 0644);
MODULE_PARM_DESC(dma_ch_bw, "DMA channel that carries AES output to memory");
static unsigned int dma_ch_br = 0;
module_param(dma_ch_br, uint, 0644);
MODULE_PARM_DESC(dma_ch_br, "DMA channel that feeds the AES engine");
static unsigned int dma_mode = 1;
module_param(dma_mode, uint, 0644);
MODULE_PARM_DESC(dma_mode, "0: AES data through the text registers; else by DMA");
static unsigned int lli_cnt = 1;
module_param(lli_cnt, uint, 0644);
MODULE_PARM_DESC(lli_cnt, "size of the DMA linked-list area in units of 32 KiB");

#define KXC_BLOCK_TIMEOUT_US 10000    /* one engine run on the register path */
#define KXC_DMA_TIMEOUT_US 2000000    /* a whole DMA pass or a hash result */

/* DMA linked-list area, with the word the engine gets behind a hash piece. */
typedef struct DMAC_LLI {
	void *vir_addr;
	dma_addr_t phy_addr;
	size_t size;
} DMAC_LLI;

static DEFINE_MUTEX(crypto_mutex);
static DMAC_LLI LLI_info;
static __le32 *kxc_tail;       /* one word of DMA-able memory */
static dma_addr_t kxc_tail_phys;

static struct miscdevice kx_crypto_misc;

/* Parameters as one command uses them (they may change between commands). */
struct kxc_cfg {
	unsigned int ch_hr, ch_bw, ch_br, dma_mode;
};

/* A stretch of memory for one DMA channel: whole words. */
struct kxc_seg {
	u32 phys;
	u32 len;
};

/* ------------------------------------------------------------------------
 * Helpers
 */

static void kxc_set_bits(enum kxc_block blk, unsigned int off, u32 mask, u32 val)
{
	kxc_writel(blk, off, (kxc_readl(blk, off) & ~mask) | (val & mask));
}

/* The command field is written whole: every other command bit goes off. */
static void kxc_command(u32 cmd)
{
	kxc_set_bits(KXC_ENGINE, CE_CMD, CE_CMD_FIELD, cmd);
}

static int kxc_wait_engine(u32 status_bit, unsigned int sleep_us, unsigned int timeout_us,
			   const char *what)
{
	u32 val;
	int ret;

	ret = read_poll_timeout(kxc_readl, val, val & status_bit, sleep_us, timeout_us, false,
				KXC_ENGINE, CE_CMD);
	if (ret)
		pr_err("kx_crypto: %s: engine did not finish\n", what);
	return ret;
}

static int kxc_wait_channels(u32 mask, const char *what)
{
	u32 val;
	int ret;

	ret = read_poll_timeout(kxc_readl, val, !(val & mask), 10, KXC_DMA_TIMEOUT_US, false,
				KXC_DMAC, DMAC_ENBLD_CHNS);
	if (ret)
		pr_err("kx_crypto: %s: DMA did not finish (channels %02x)\n", what, val & mask);
	return ret;
}

static int kxc_get_cfg(struct kxc_cfg *cfg)
{
	cfg->ch_hr = READ_ONCE(dma_ch_hr);
	cfg->ch_bw = READ_ONCE(dma_ch_bw);
	cfg->ch_br = READ_ONCE(dma_ch_br);
	cfg->dma_mode = READ_ONCE(dma_mode);
	if (cfg->ch_hr >= DMAC_CHANNELS || cfg->ch_bw >= DMAC_CHANNELS ||
	    cfg->ch_br >= DMAC_CHANNELS || cfg->ch_bw == cfg->ch_br) {
		pr_err("kx_crypto: bad DMA channels (hr %u, bw %u, br %u)\n", cfg->ch_hr,
		       cfg->ch_bw, cfg->ch_br);
		return -EINVAL;
	}
	return 0;
}

/* Is [phys, phys + len) RAM that the kernel maps linearly? */
static int kxc_check_range(u32 phys, u32 len)
{
	unsigned long pfn, last;

	if (!len)
		return 0;
	if ((u64)phys + len > (1ULL << 32))
		return -EINVAL;
	last = PHYS_PFN((u64)phys + len - 1);
	for (pfn = PHYS_PFN(phys); pfn <= last; pfn++) {
		if (!pfn_valid(pfn) || !page_is_ram(pfn) || PageHighMem(pfn_to_page(pfn))) {
			pr_err("kx_crypto: %08x+%u is not memory of this machine\n", phys, len);
			return -EFAULT;
		}
	}
	return 0;
}

/* ------------------------------------------------------------------------
 * DMA
 */

static u32 kxc_pieces(const struct kxc_seg *seg, int nseg)
{
	u32 n = 0;
	int i;

	for (i = 0; i < nseg; i++)
		n += DIV_ROUND_UP(seg[i].len, KXC_DMA_PIECE_WORDS * 4);
	return n;
}

/*
 * Programs channel ch to move the segments (memory side) to or from the
 * engine FIFO at fifo, and starts it. Up to 4,095 words go in the channel's
 * registers; the rest as linked-list items of 4,095 words in the channel's
 * slice. Writing the configuration starts the channel.
 */
static int kxc_dma_start(unsigned int ch, const struct kxc_seg *seg, int nseg, u32 fifo,
			 bool to_io, unsigned int line)
{
	const unsigned int base = DMAC_CH(ch);
	u32 old_ctrl = kxc_readl(KXC_DMAC, base + DMAC_CH_CTRL);
	u32 old_cfg = kxc_readl(KXC_DMAC, base + DMAC_CH_CFG);
	u32 ctrl0 = to_io ? DMAC_CTRL_MEM_TO_IO : DMAC_CTRL_IO_TO_MEM;
	u32 tc = old_ctrl & DMAC_CTRL_TC_INT;
	u32 pieces = kxc_pieces(seg, nseg);
	struct kxc_lli *items = NULL;
	dma_addr_t items_phys = 0;
	u32 k = 0, cfg;
	int i;

	if (!pieces)
		return 0;
	if (pieces > 1) {
		if (!LLI_info.vir_addr || (ch + 1) * KXC_LLI_SLICE > LLI_info.size) {
			pr_err("kx_crypto: channel %u has no linked-list slice\n", ch);
			return -ENOMEM;
		}
		if (pieces - 1 > KXC_LLI_SLICE / sizeof(struct kxc_lli)) {
			pr_err("kx_crypto: transfer too long for one chain\n");
			return -EINVAL;
		}
		items = LLI_info.vir_addr + ch * KXC_LLI_SLICE;
		items_phys = LLI_info.phy_addr + ch * KXC_LLI_SLICE;
	}

	for (i = 0; i < nseg; i++) {
		u32 mem = seg[i].phys, left = seg[i].len;

		while (left) {
			u32 bytes = min_t(u32, left, KXC_DMA_PIECE_WORDS * 4);
			u32 ctrl = ctrl0 | (bytes / 4) | (k == pieces - 1 ? tc : 0);
			u32 src = to_io ? mem : fifo, dst = to_io ? fifo : mem;

			if (k == 0) {
				kxc_writel(KXC_DMAC, base + DMAC_CH_SRC, src);
				kxc_writel(KXC_DMAC, base + DMAC_CH_DST, dst);
				kxc_writel(KXC_DMAC, base + DMAC_CH_LLI, pieces > 1 ? items_phys : 0);
				kxc_writel(KXC_DMAC, base + DMAC_CH_CTRL, ctrl);
			} else {
				struct kxc_lli *it = &items[k - 1];

				it->src = cpu_to_le32(src);
				it->dst = cpu_to_le32(dst);
				it->next = cpu_to_le32(k == pieces - 1 ? 0 :
						       items_phys + k * sizeof(*it));
				it->ctrl = cpu_to_le32(ctrl);
			}
			mem += bytes;
			left -= bytes;
			k++;
		}
	}
	wmb(); /* items reach memory before the channel reads them */

	cfg = old_cfg & DMAC_CFG_INT_MASKS;
	if (to_io)
		cfg |= line << DMAC_CFG_DST_SHIFT | DMAC_FLOW_MEM_TO_IO << DMAC_CFG_FLOW_SHIFT;
	else
		cfg |= line << DMAC_CFG_SRC_SHIFT | DMAC_FLOW_IO_TO_MEM << DMAC_CFG_FLOW_SHIFT;
	kxc_writel(KXC_DMAC, base + DMAC_CH_CFG, cfg | DMAC_CFG_EN);
	return 0;
}

static void kxc_dma_enable(unsigned int ch)
{
	kxc_set_bits(KXC_DMAC, DMAC_CH(ch) + DMAC_CH_CFG, DMAC_CFG_EN, DMAC_CFG_EN);
}

/* halt: stop taking requests; otherwise: disable the channel. */
static void __dma_stop(unsigned int ch, int disable)
{
	if (disable)
		kxc_set_bits(KXC_DMAC, DMAC_CH(ch) + DMAC_CH_CFG, DMAC_CFG_EN, 0);
	else
		kxc_set_bits(KXC_DMAC, DMAC_CH(ch) + DMAC_CH_CFG, DMAC_CFG_HALT, DMAC_CFG_HALT);
}

/* ------------------------------------------------------------------------
 * AES
 */

static void __crypto_init_aes(const AES_TAG *t, unsigned int dma)
{
	u32 ctrl;
	int i;

	kxc_command(0);
	for (i = 0; i < 4; i++)
		kxc_writel(KXC_ENGINE, CE_AES_IV(i), t->iv[i]);
	for (i = 0; i < 8; i++)
		kxc_writel(KXC_ENGINE, CE_AES_KEY(i), t->key[i]);

	ctrl = (t->blk_mode & 3) << CE_AES_BLK_SHIFT | (t->key_bit & 3) << CE_AES_KEY_SHIFT;
	if (dma)
		ctrl |= CE_AES_IN_SWAP | CE_AES_OUT_SWAP | CE_AES_DMA;
	if ((t->blk_mode & 3) == KX_AES_BLK_CTR)
		ctrl |= CE_AES_BITCOUNT | CE_AES_ENCODER; /* the counter is always enciphered */
	else if (t->encoding_mode & 1)
		ctrl |= CE_AES_ENCODER;
	kxc_writel(KXC_ENGINE, CE_AES_CTRL, ctrl);

	kxc_set_bits(KXC_ENGINE, CE_AES_CTRL, CE_AES_EN, CE_AES_EN);
	kxc_command(CE_CMD_AES_IV_LOAD);
}

static void __crypto_done_aes(void)
{
	kxc_set_bits(KXC_ENGINE, CE_AES_CTRL, CE_AES_EN | CE_AES_BITCOUNT, 0);
	kxc_command(0);
}

/*
 * Register path: 16 bytes per engine run; bytes behind the last whole block
 * are not touched. Register CE_AES_IN(j) holds input bytes 4j..4j+3 as a
 * big-endian word, and the output registers likewise. The engine's CBC
 * decryption on this path leaves each block XORed with its own input instead
 * of the previous one; the driver puts that right block by block.
 */
static int __crypto_run_aes_pio(const AES_TAG *t)
{
	const u8 *in = phys_to_virt(t->data_in_addr);
	u8 *out = phys_to_virt(t->data_out_addr);
	bool cbc_dec = !(t->encoding_mode & 1) && (t->blk_mode & 3) == KX_AES_BLK_CBC;
	u32 prev[4], n;
	int i, ret = 0;

	__crypto_init_aes(t, 0);
	for (i = 0; i < 4; i++)
		prev[i] = t->iv[i];

	for (n = t->data_length; n >= 16; n -= 16, in += 16, out += 16) {
		u32 w[4], o[4];

		kxc_command(0);
		for (i = 0; i < 4; i++) {
			w[i] = get_unaligned_be32(in + 4 * i);
			kxc_writel(KXC_ENGINE, CE_AES_IN(i), w[i]);
		}
		kxc_command(CE_CMD_AES_RUN);
		ret = kxc_wait_engine(CE_STAT_AES_IDLE, 0, KXC_BLOCK_TIMEOUT_US, "AES block");
		if (ret)
			break;
		for (i = 0; i < 4; i++)
			o[i] = kxc_readl(KXC_ENGINE, CE_AES_OUT(i));

		if (cbc_dec) {
			for (i = 3; i >= 0; i--) {
				o[i] ^= w[i] ^ prev[i];
				prev[i] = w[i];
				/* the IV words go back in the engine's reversed order */
				kxc_writel(KXC_ENGINE, CE_AES_IV(3 - i), o[i]);
			}
			kxc_command(CE_CMD_AES_IV_LOAD);
		}
		for (i = 0; i < 4; i++)
			put_unaligned_be32(o[i], out + 4 * i);
	}
	__crypto_done_aes();
	return ret;
}

static int kxc_aes_dma_pass(const struct kxc_cfg *cfg, u32 in, u32 out, u32 len)
{
	struct kxc_seg src = { in, len }, dst = { out, len };
	u32 fifo = kxc_engine_bus_addr();
	int ret;

	ret = kxc_dma_start(cfg->ch_br, &src, 1, fifo + CE_AES_IN_FIFO, true, CE_DREQ_AES_IN);
	if (ret)
		return ret;
	ret = kxc_dma_start(cfg->ch_bw, &dst, 1, fifo + CE_AES_OUT_FIFO, false, CE_DREQ_AES_OUT);
	if (ret) {
		__dma_stop(cfg->ch_br, 1);
		return ret;
	}
	if (len) {
		kxc_dma_enable(cfg->ch_br);
		kxc_dma_enable(cfg->ch_bw);
	}
	return 0;
}

static int kxc_aes_dma_finish(const struct kxc_cfg *cfg)
{
	int ret;

	ret = kxc_wait_channels(BIT(cfg->ch_br) | BIT(cfg->ch_bw), "AES");
	__dma_stop(cfg->ch_br, 0);
	__dma_stop(cfg->ch_bw, 0);
	if (ret) {
		__dma_stop(cfg->ch_br, 1);
		__dma_stop(cfg->ch_bw, 1);
	}
	return ret;
}

static int __crypto_run_aes_dma(const struct kxc_cfg *cfg, const AES_TAG *t)
{
	int ret;

	ret = kxc_aes_dma_pass(cfg, t->data_in_addr, t->data_out_addr, t->data_length);
	if (ret)
		return ret;
	__crypto_init_aes(t, cfg->dma_mode);
	kxc_command(CE_CMD_AES_RUN);
	ret = kxc_aes_dma_finish(cfg);
	__crypto_done_aes();
	return ret;
}

/* The caller's data ranges: AES on the DMA path moves whole blocks only. */
static int kxc_check_aes_data(const AES_TAG *t, bool dma)
{
	u32 len = dma ? t->data_length : round_down(t->data_length, 16);
	int ret;

	if (dma && t->data_length % 16) {
		pr_err("kx_crypto: AES by DMA needs whole 16-byte blocks (%u bytes)\n",
		       t->data_length);
		return -EINVAL;
	}
	ret = kxc_check_range(t->data_in_addr, len);
	return ret ? ret : kxc_check_range(t->data_out_addr, len);
}

static int __crypto_run_aes(const AES_TAG *t)
{
	struct kxc_cfg cfg;
	int ret;

	ret = kxc_get_cfg(&cfg);
	if (!ret)
		ret = kxc_check_aes_data(t, cfg.dma_mode);
	if (ret)
		return ret;
	return cfg.dma_mode ? __crypto_run_aes_dma(&cfg, t) : __crypto_run_aes_pio(t);
}

/* One DMA pass through the engine with its current set-up. */
static int __crypto_rw_aes(const AES_TAG *t)
{
	struct kxc_cfg cfg;
	int ret;

	ret = kxc_get_cfg(&cfg);
	if (!ret)
		ret = kxc_check_aes_data(t, true);
	if (ret)
		return ret;
	kxc_set_bits(KXC_ENGINE, CE_AES_CTRL, CE_AES_EN, 0);
	ret = kxc_aes_dma_pass(&cfg, t->data_in_addr, t->data_out_addr, t->data_length);
	if (ret)
		return ret;
	kxc_set_bits(KXC_ENGINE, CE_AES_CTRL, CE_AES_EN, CE_AES_EN);
	kxc_command(CE_CMD_AES_RUN);
	ret = kxc_aes_dma_finish(&cfg);
	kxc_set_bits(KXC_ENGINE, CE_AES_CTRL, CE_AES_EN, 0);
	return ret;
}

/* ------------------------------------------------------------------------
 * Hash
 */

static const u32 kxc_sha1_init[5] = {
	0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0,
};

static void __crypto_init_hash(const HASH_TAG *t)
{
	u64 bits = (u64)t->total_length * 8;
	int i;

	kxc_command(0);
	kxc_writel(KXC_ENGINE, CE_HASH_LEN_LO, lower_32_bits(bits));
	kxc_writel(KXC_ENGINE, CE_HASH_LEN_HI, upper_32_bits(bits));
	for (i = 0; i < 5; i++)
		kxc_writel(KXC_ENGINE, CE_HASH_INIT(i), kxc_sha1_init[i]);
	kxc_writel(KXC_ENGINE, CE_HASH_CTRL,
		   1 << CE_HASH_PATH_SHIFT | CE_HASH_IN_SWAP |
		   (t->hash_mode & 1) << CE_HASH_MODE_SHIFT | CE_HASH_DMA);
	kxc_set_bits(KXC_ENGINE, CE_CMD, CE_CMD_DMA_WRITE_PATH, 0);
	kxc_command(0);
}

/*
 * Feeds one piece. A piece that is not a whole number of 64-byte blocks goes
 * with one more word behind it, as the engine expects; that word (and the
 * rest of a last partial word) comes from the driver's own memory, so no byte
 * behind the caller's data is read.
 */
static int __crypto_write_hash(const struct kxc_cfg *cfg, const HASH_TAG *t)
{
	u32 len = t->data_length, whole = round_down(len, 4);
	struct kxc_seg seg[2] = { { t->data_in_addr, whole }, { 0, 0 } };
	int nseg = 1, ret;

	ret = kxc_check_range(t->data_in_addr, len);
	if (ret)
		return ret;
	if (len % 64) {
		u8 word[4] = { 0, 0, 0, 0 };

		if (!kxc_tail) {
			pr_err("kx_crypto: no memory for the hash tail\n");
			return -ENOMEM;
		}
		memcpy(word, (u8 *)phys_to_virt(t->data_in_addr) + whole, len - whole);
		memcpy(kxc_tail, word, 4);
		seg[1].phys = kxc_tail_phys;
		seg[1].len = 4;
		nseg = 2;
		wmb();
	}
	ret = kxc_dma_start(cfg->ch_hr, seg, nseg, kxc_engine_bus_addr() + CE_HASH_IN_FIFO,
			    true, CE_DREQ_HASH_IN);
	if (ret)
		return ret;
	if (kxc_pieces(seg, nseg))
		kxc_dma_enable(cfg->ch_hr);
	kxc_set_bits(KXC_ENGINE, CE_HASH_CTRL, CE_HASH_EN, CE_HASH_EN);
	kxc_command(CE_CMD_HASH_RUN);
	ret = kxc_wait_channels(BIT(cfg->ch_hr), "hash");
	__dma_stop(cfg->ch_hr, 0);
	if (ret)
		__dma_stop(cfg->ch_hr, 1);
	return ret;
}

static int __crypto_done_hash(const struct kxc_cfg *cfg, HASH_TAG *t)
{
	int i, ret;

	ret = kxc_wait_engine(CE_STAT_HASH_IDLE, 10, KXC_DMA_TIMEOUT_US, "hash result");
	kxc_set_bits(KXC_ENGINE, CE_HASH_CTRL, CE_HASH_EN, 0);
	for (i = 0; i < 5; i++)
		t->result[i] = ret ? 0 : kxc_readl(KXC_ENGINE, CE_HASH_RESULT(i));
	kxc_command(0);
	__dma_stop(cfg->ch_hr, 1);
	return ret;
}

/* ------------------------------------------------------------------------
 * Engine reset
 */

/* Clock on, reset pulse: the engine starts with empty FIFOs and no set-up. */
static void kxc_engine_reset(void)
{
	kxc_set_bits(KXC_CLOCK, 0, CE_CLOCK_EN, CE_CLOCK_EN);
	kxc_set_bits(KXC_RESET, 0, CE_RESET_RELEASE, 0);
	mdelay(1);
	kxc_set_bits(KXC_RESET, 0, CE_RESET_RELEASE, CE_RESET_RELEASE);
}

/* After a time-out nothing of the command may linger for the next one. */
static void kxc_recover(void)
{
	unsigned int ch;

	for (ch = 0; ch < DMAC_CHANNELS; ch++)
		if (kxc_readl(KXC_DMAC, DMAC_ENBLD_CHNS) & BIT(ch))
			__dma_stop(ch, 1);
	kxc_engine_reset();
	pr_err("kx_crypto: engine reset after a time-out\n");
}

/* ------------------------------------------------------------------------
 * Device
 */

static int kx_crypto_open(struct inode *inode, struct file *file)
{
	return 0;
}

static int kx_crypto_release(struct inode *inode, struct file *file)
{
	return 0;
}

static long kxc_aes_command(unsigned int cmd, void __user *argp)
{
	AES_TAG t = {};
	int ret;

	if (cmd == KX_CRYPTO_RW_AES) {
		/* only the length and the addresses are read */
		if (copy_from_user(&t.data_length, argp + offsetof(AES_TAG, data_length), 12))
			return -EFAULT;
	} else if (copy_from_user(&t, argp, sizeof(t))) {
		return -EFAULT;
	}

	mutex_lock(&crypto_mutex);
	switch (cmd) {
	case KX_CRYPTO_RUN_AES:
		ret = __crypto_run_aes(&t);
		break;
	case KX_CRYPTO_INIT_AES:
		__crypto_init_aes(&t, READ_ONCE(dma_mode));
		ret = 0;
		break;
	case KX_CRYPTO_RW_AES:
		ret = __crypto_rw_aes(&t);
		break;
	default: /* KX_CRYPTO_DONE_AES */
		__crypto_done_aes();
		ret = 0;
		break;
	}
	if (ret == -ETIMEDOUT)
		kxc_recover();
	mutex_unlock(&crypto_mutex);
	return ret;
}

static long kxc_hash_command(unsigned int cmd, void __user *argp)
{
	struct kxc_cfg cfg;
	HASH_TAG t;
	int ret;

	if (copy_from_user(&t, argp, sizeof(t)))
		return -EFAULT;

	mutex_lock(&crypto_mutex);
	ret = kxc_get_cfg(&cfg);
	if (ret)
		goto out;
	switch (cmd) {
	case KX_CRYPTO_RUN_HASH:
		__crypto_init_hash(&t);
		ret = __crypto_write_hash(&cfg, &t);
		if (!ret)
			ret = __crypto_done_hash(&cfg, &t);
		break;
	case KX_CRYPTO_INIT_HASH:
		__crypto_init_hash(&t);
		break;
	case KX_CRYPTO_WRITE_HASH:
		ret = __crypto_write_hash(&cfg, &t);
		break;
	default: /* KX_CRYPTO_DONE_HASH */
		ret = __crypto_done_hash(&cfg, &t);
		break;
	}
	if (ret == -ETIMEDOUT)
		kxc_recover();
out:
	mutex_unlock(&crypto_mutex);
	if (ret || (cmd != KX_CRYPTO_RUN_HASH && cmd != KX_CRYPTO_DONE_HASH))
		return ret;
	if (copy_to_user(argp, &t, sizeof(t))) {
		pr_err("%s : error copy_to_user\n", "kx_crypto_ioctl");
		return -EFAULT;
	}
	return 0;
}

static long kx_crypto_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	void __user *argp = (void __user *)arg;

	switch (cmd) {
	case KX_CRYPTO_RUN_AES:
	case KX_CRYPTO_INIT_AES:
	case KX_CRYPTO_RW_AES:
	case KX_CRYPTO_DONE_AES:
	case KX_CRYPTO_RUN_HASH:
	case KX_CRYPTO_INIT_HASH:
	case KX_CRYPTO_WRITE_HASH:
	case KX_CRYPTO_DONE_HASH:
		break;
	default:
		return -EINVAL;
	}
	/* The engine reads and writes physical memory the caller names. */
	if (!capable(CAP_SYS_RAWIO))
		return -EPERM;
	if (_IOC_SIZE(cmd) == sizeof(AES_TAG))
		return kxc_aes_command(cmd, argp);
	return kxc_hash_command(cmd, argp);
}

static const struct file_operations kx_crypto_fops = {
	.owner = THIS_MODULE,
	.open = kx_crypto_open,
	.release = kx_crypto_release,
	.unlocked_ioctl = kx_crypto_ioctl,
};

static struct miscdevice kx_crypto_misc = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = KX_CRYPTO_DEVICE,
	.fops = &kx_crypto_fops,
};

static void kxc_free_dma_memory(void)
{
	struct device *dev = kx_crypto_misc.this_device;

	if (LLI_info.vir_addr)
		dma_free_wc(dev, LLI_info.size, LLI_info.vir_addr, LLI_info.phy_addr);
	if (kxc_tail)
		dma_free_coherent(dev, sizeof(*kxc_tail), kxc_tail, kxc_tail_phys);
	memset(&LLI_info, 0, sizeof(LLI_info));
	kxc_tail = NULL;
}

/* The linked-list area and the tail word; a transfer that needs them fails
 * without them, the rest still works. */
static void kxc_alloc_dma_memory(void)
{
	struct device *dev = kx_crypto_misc.this_device;
	size_t size;

	if (dma_coerce_mask_and_coherent(dev, DMA_BIT_MASK(32)))
		return;
	kxc_tail = dma_alloc_coherent(dev, sizeof(*kxc_tail), &kxc_tail_phys, GFP_KERNEL);
	if (!kxc_tail)
		pr_err("kx_crypto: no memory for the hash tail\n");
	if (!LLI_info.vir_addr && !check_mul_overflow((size_t)lli_cnt, (size_t)KXC_LLI_UNIT, &size) &&
	    size) {
		LLI_info.vir_addr = dma_alloc_wc(dev, size, &LLI_info.phy_addr, GFP_KERNEL);
		LLI_info.size = LLI_info.vir_addr ? size : 0;
	}
	if (!LLI_info.vir_addr)
		pr_err("kx_crypto: no linked-list area (lli_cnt %u): long transfers will fail\n",
		       lli_cnt);
}

static int __init kx_crypto_init(void)
{
	int ret;

	ret = kxc_hw_attach();
	if (ret)
		return ret;
	ret = misc_register(&kx_crypto_misc);
	if (ret) {
		pr_err("[%s]: misc_register returns %d.\n", "kx_crypto_init", ret);
		kxc_hw_detach();
		return ret;
	}

	mutex_lock(&crypto_mutex); /* no command before the engine is out of reset */
	kxc_engine_reset();
	kxc_alloc_dma_memory();
	mutex_unlock(&crypto_mutex);
	return 0;
}

static void __exit kx_crypto_exit(void)
{
	kxc_free_dma_memory(); /* no opener is left: the module is not in use */
	misc_deregister(&kx_crypto_misc);
	kxc_hw_detach();
}

module_init(kx_crypto_init);
module_exit(kx_crypto_exit);

MODULE_DESCRIPTION("Crypto engine (AES, SHA-1) with DMA");
MODULE_LICENSE("GPL");

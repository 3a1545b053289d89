/* SPDX-License-Identifier: GPL-2.0 */
/*
 * kx_crypto_hw.h - the crypto engine's and the DMA controller's registers,
 * and the accessors through which the driver reaches them.
 *
 * The register map is the hardware's. Where the blocks live is not: the
 * board build (kx_crypto_board.c) reaches them at the SoC's fixed I/O
 * mapping, the build for a virtual machine (kx_crypto_model.c) at a model of
 * the engine and of the PL080-type DMA controller inside the module.
 */
#ifndef KX_CRYPTO_HW_H
#define KX_CRYPTO_HW_H

#include <linux/bits.h>
#include <linux/types.h>

/* Register blocks. */
enum kxc_block {
	KXC_ENGINE, /* AES and hash engine */
	KXC_DMAC,   /* DMA controller */
	KXC_CLOCK,  /* clock-enable register of the engine */
	KXC_RESET,  /* reset register of the engine */
};

u32 kxc_readl(enum kxc_block blk, unsigned int off);
void kxc_writel(enum kxc_block blk, unsigned int off, u32 val);

/* Address of the engine's register block as the DMA controller sees it. */
u32 kxc_engine_bus_addr(void);

/* Called once at load (before any access) and once at unload. */
int kxc_hw_attach(void);
void kxc_hw_detach(void);

/* Engine registers. */
#define CE_CMD 0x00          /* write: command field (low byte); read: status */
#define CE_CMD_AES_RUN 0x01
#define CE_CMD_HASH_RUN 0x04
#define CE_CMD_AES_IV_LOAD 0x08
#define CE_CMD_FIELD 0xff
#define CE_CMD_DMA_WRITE_PATH 0x1ff /* cleared by the hash set-up */
#define CE_STAT_AES_IDLE BIT(0)
#define CE_STAT_HASH_IDLE BIT(2)

#define CE_AES_CTRL 0x0C
#define CE_AES_EN BIT(0)
#define CE_AES_ENCODER BIT(1)
#define CE_AES_DMA BIT(2)
#define CE_AES_BITCOUNT BIT(3)
#define CE_AES_KEY_SHIFT 4   /* 2 bits: 0 128, 1 192, 2 256 */
#define CE_AES_BLK_SHIFT 6   /* 2 bits: 0 ECB, 1 CBC, 2 CTR */
#define CE_AES_IN_SWAP BIT(8)
#define CE_AES_OUT_SWAP BIT(9)
#define CE_AES_FUSE_KEY BIT(15)

#define CE_AES_IV(i) (0x10 + 4 * (i))
#define CE_AES_KEY(i) (0x30 + 4 * (i))
#define CE_AES_IN(i) (0x50 + 4 * (i))
#define CE_AES_OUT(i) (0x60 + 4 * (i))
#define CE_AES_IN_FIFO 0xA4   /* DMA request line 27 */
#define CE_AES_OUT_FIFO 0xA8  /* DMA request line 28 */
#define CE_HASH_IN_FIFO 0xAC  /* DMA request line 29 */
#define CE_DREQ_AES_IN 27
#define CE_DREQ_AES_OUT 28
#define CE_DREQ_HASH_IN 29

#define CE_HASH_CTRL 0xB0
#define CE_HASH_EN BIT(0)
#define CE_HASH_DMA BIT(1)
#define CE_HASH_CONTINUE BIT(2)
#define CE_HASH_MODE_SHIFT 3
#define CE_HASH_IN_SWAP BIT(4)
#define CE_HASH_PATH_SHIFT 5  /* 2 bits */
#define CE_HASH_INIT(i) (0xB4 + 4 * (i))
#define CE_HASH_RESULT(i) (0xC8 + 4 * (i))
#define CE_HASH_LEN_LO 0xE0   /* message size in bits */
#define CE_HASH_LEN_HI 0xE4

#define CE_CLOCK_EN BIT(3)    /* in the clock-enable register */
#define CE_RESET_RELEASE BIT(7) /* in the reset register: 0 holds the engine */

/* DMA controller (ARM PrimeCell PL080 layout, five-bit request lines). */
#define DMAC_CHANNELS 8
#define DMAC_ENBLD_CHNS 0x1C
#define DMAC_CH(n) (0x100 + 0x20 * (n))
#define DMAC_CH_SRC 0x00
#define DMAC_CH_DST 0x04
#define DMAC_CH_LLI 0x08
#define DMAC_CH_CTRL 0x0C
#define DMAC_CH_CFG 0x10

#define DMAC_CTRL_SIZE_MASK 0xfff /* transfer size in 32-bit words */
#define DMAC_CTRL_SI BIT(26)
#define DMAC_CTRL_DI BIT(27)
#define DMAC_CTRL_TC_INT BIT(31)
#define DMAC_CTRL_MEM_TO_IO 0x06480000 /* SI, dest master 2, 32-bit widths, bursts of 1 */
#define DMAC_CTRL_IO_TO_MEM 0x09480000 /* DI, source master 2, same widths */

#define DMAC_CFG_EN BIT(0)
#define DMAC_CFG_SRC_SHIFT 1
#define DMAC_CFG_DST_SHIFT 6
#define DMAC_CFG_LINE_MASK 0x1f
#define DMAC_CFG_FLOW_SHIFT 11
#define DMAC_CFG_FLOW_MASK 0x7
#define DMAC_FLOW_MEM_TO_IO 1
#define DMAC_FLOW_IO_TO_MEM 2
#define DMAC_CFG_INT_MASKS (BIT(14) | BIT(15))
#define DMAC_CFG_HALT BIT(18)

/* One linked-list item, as the controller reads it from memory. */
struct kxc_lli {
	__le32 src;
	__le32 dst;
	__le32 next; /* physical address of the next item, 0 for the last */
	__le32 ctrl;
};

#define KXC_LLI_SLICE 16384      /* bytes of items per channel */
#define KXC_LLI_UNIT 32768       /* lli_cnt counts these */
#define KXC_DMA_PIECE_WORDS 4095 /* largest transfer size of one item */

#endif

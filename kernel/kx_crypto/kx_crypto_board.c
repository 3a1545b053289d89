// SPDX-License-Identifier: GPL-2.0
/*
 * kx_crypto_board.c - the crypto engine's register blocks on the board.
 *
 * The SoC's fixed I/O mapping places physical 0xC0000000 + x at kernel
 * virtual 0xF0000000 + x; the blocks are reached there directly.
 */
#include <linux/io.h>

#include "kx_crypto_hw.h"

#define KXC_IO_PHYS_BASE 0xC0000000UL
#define KXC_IO_VIRT_BASE 0xF0000000UL
#define KXC_IO(phys) ((void __iomem *)(KXC_IO_VIRT_BASE + ((phys) - KXC_IO_PHYS_BASE)))

#define KXC_ENGINE_PHYS 0xC0015000UL
#define KXC_DMAC_PHYS 0xC0001000UL
#define KXC_CLOCK_PHYS 0xC00C6000UL
#define KXC_RESET_PHYS 0xC0012000UL

static void __iomem *const kxc_base[] = {
	[KXC_ENGINE] = KXC_IO(KXC_ENGINE_PHYS),
	[KXC_DMAC] = KXC_IO(KXC_DMAC_PHYS),
	[KXC_CLOCK] = KXC_IO(KXC_CLOCK_PHYS),
	[KXC_RESET] = KXC_IO(KXC_RESET_PHYS),
};

u32 kxc_readl(enum kxc_block blk, unsigned int off)
{
	return readl(kxc_base[blk] + off);
}

void kxc_writel(enum kxc_block blk, unsigned int off, u32 val)
{
	writel(val, kxc_base[blk] + off);
}

u32 kxc_engine_bus_addr(void)
{
	return KXC_ENGINE_PHYS;
}

int kxc_hw_attach(void)
{
	return 0;
}

void kxc_hw_detach(void)
{
}

// SPDX-License-Identifier: GPL-2.0
/*
 * panelspi_main.c - identification and initialisation of the LCD panel's
 * controller over a bit-banged 3-wire serial interface (9-bit words: a
 * data/command bit, then eight bits most significant first).
 *
 * At load the module reads the controller's identification and classifies
 * the panel; "/proc/rgblcd/info" reads it again and shows the class and the
 * bytes; a number written to "/proc/lcd_init" runs the reset pulse and an
 * initialisation sequence (0: ILI9341V, anything else: ILI9341). The main
 * application writes it when its temperature monitor leaves the
 * high-temperature mode.
 *
 * DESIGN
 * - The five lines are requested only for one identification or
 *   initialisation, so other drivers may use them in between. A line that
 *   cannot be had fails the access; nothing is driven without all five.
 * - One mutex serialises the accesses: a read of "info" and a write of
 *   "lcd_init" never interleave their bits on the lines.
 * - "info" is readable by root only: each read drives the panel's lines.
 * - The sequences are tables of {command, parameters, delay after}.
 */
#include <linux/delay.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/proc_fs.h>
#include <linux/seq_file.h>
#include <linux/uaccess.h>

#include "panelspi_gpio.h"

static int backlight = 3;
module_param(backlight, int, 0);
MODULE_PARM_DESC(backlight, "backlight control");

#define LCD_INIT_MAX 16 /* bytes of a write to lcd_init that are read */

static const struct {
	unsigned int gpio;
	const char *label;
} panel_pins[] = {
	{ PANEL_GPIO_CS, "CS" },
	{ PANEL_GPIO_CLK, "CLK" },
	{ PANEL_GPIO_SDO, "SDO" },
	{ PANEL_GPIO_SDI, "SDI" },
	{ PANEL_GPIO_RST, "RST" },
};

/* One controller command: its parameter bytes and the wait behind it. */
struct panel_cmd {
	u8 cmd;
	u8 nparam;
	u8 delay_ms;
	u8 param[15];
};

static const struct panel_cmd ili9341v_on[] = {
	{ 0xCF, 3, 0, { 0x00, 0xC1, 0x30 } },
	{ 0xED, 4, 0, { 0x64, 0x03, 0x12, 0x81 } },
	{ 0xE8, 3, 0, { 0x85, 0x00, 0x78 } },
	{ 0xCB, 5, 0, { 0x39, 0x2C, 0x00, 0x34, 0x02 } },
	{ 0xF7, 1, 0, { 0x20 } },
	{ 0xEA, 2, 0, { 0x00, 0x00 } },
	{ 0xF6, 3, 0, { 0x01, 0x30, 0x06 } },
	{ 0xB0, 1, 0, { 0xC0 } },
	{ 0xB1, 2, 0, { 0x00, 0x1B } },
	{ 0xB6, 2, 0, { 0x0A, 0xA2 } },
	{ 0x51, 1, 0, { 0x10 } },            /* display brightness */
	{ 0xC0, 1, 0, { 0x21 } },
	{ 0xC1, 1, 0, { 0x11 } },
	{ 0xC5, 2, 0, { 0x3F, 0x3C } },
	{ 0xC7, 1, 0, { 0xB5 } },
	{ 0x36, 1, 0, { 0xC8 } },            /* memory access control */
	{ 0xB6, 2, 0, { 0x0A, 0xA2 } },
	{ 0x3A, 1, 0, { 0x55 } },            /* 16 bits per pixel */
	{ 0xF2, 1, 0, { 0x00 } },
	{ 0x26, 1, 0, { 0x01 } },            /* gamma curve */
	{ 0xE0, 15, 0, { 0x1F, 0x1B, 0x19, 0x0C, 0x0D, 0x07, 0x44, 0xA9, 0x2F, 0x08, 0x0D,
			 0x13, 0x10, 0x0B, 0x00 } }, /* positive gamma */
	{ 0xE1, 15, 0, { 0x00, 0x24, 0x26, 0x03, 0x12, 0x08, 0x3C, 0x56, 0x50, 0x07, 0x12,
			 0x0C, 0x2F, 0x34, 0x0F } }, /* negative gamma */
	{ 0x11, 0, 120 },                    /* sleep out */
	{ 0x29, 0, 0 },                      /* display on */
};

static const struct panel_cmd ili9341_on[] = {
	{ 0xCF, 3, 0, { 0x00, 0xCB, 0x30 } },
	{ 0xED, 4, 0, { 0x64, 0x03, 0x12, 0x81 } },
	{ 0xE8, 3, 0, { 0x85, 0x10, 0x7A } },
	{ 0xCB, 5, 0, { 0x39, 0x2C, 0x00, 0x34, 0x02 } },
	{ 0xF7, 1, 0, { 0x20 } },
	{ 0xEA, 2, 0, { 0x00, 0x00 } },
	{ 0xC0, 1, 0, { 0x21 } },
	{ 0xC1, 1, 0, { 0x11 } },
	{ 0xC5, 2, 0, { 0x3F, 0x3C } },
	{ 0xC7, 1, 0, { 0xAF } },
	{ 0x21, 0, 0 },                      /* display inversion on */
	{ 0x36, 1, 0, { 0xC8 } },            /* memory access control */
	{ 0x3A, 1, 0, { 0x55 } },            /* 16 bits per pixel */
	{ 0xB1, 2, 0, { 0x00, 0x1B } },
	{ 0xB6, 2, 0, { 0x0A, 0xA2 } },
	{ 0xB0, 1, 0, { 0xE0 } },
	{ 0xF6, 3, 0, { 0x01, 0x00, 0x07 } },
	{ 0xF2, 1, 0, { 0x00 } },
	{ 0x26, 1, 0, { 0x01 } },            /* gamma curve */
	{ 0xE0, 15, 0, { 0x0F, 0x23, 0x20, 0x0C, 0x0F, 0x09, 0x4E, 0xA8, 0x3D, 0x0B, 0x15,
			 0x06, 0x0E, 0x08, 0x00 } }, /* positive gamma */
	{ 0xE1, 15, 0, { 0x00, 0x1C, 0x1F, 0x03, 0x10, 0x06, 0x31, 0x57, 0x42, 0x04, 0x0A,
			 0x09, 0x31, 0x37, 0x0F } }, /* negative gamma */
	{ 0x11, 0, 120 },                    /* sleep out */
	{ 0x29, 0, 0 },                      /* display on */
	{ 0xB0, 1, 0, { 0x80 } },
	{ 0xF6, 3, 0, { 0x00, 0x00, 0x06 } },
	{ 0xB5, 4, 0, { 0x02, 0x02, 0x0A, 0x14 } },
};

static const struct panel_cmd st7789v_on[] = {
	{ 0x01, 0, 120 },                    /* software reset */
	{ 0x11, 0, 120 },                    /* sleep out */
	{ 0x36, 1, 0, { 0xC0 } },            /* memory access control */
	{ 0x3A, 1, 0, { 0x55 } },            /* 16 bits per pixel */
	{ 0xB0, 1, 0, { 0x11 } },
	{ 0xB1, 3, 0, { 0x40, 0x04, 0x0A } },
	{ 0xB2, 5, 0, { 0x0C, 0x0C, 0x00, 0x33, 0x33 } },
	{ 0xB7, 1, 0, { 0x35 } },
	{ 0xBB, 1, 0, { 0x20 } },
	{ 0xC0, 1, 0, { 0x2C } },
	{ 0xC2, 1, 0, { 0x01 } },
	{ 0xC3, 1, 0, { 0x0B } },
	{ 0xC4, 1, 0, { 0x20 } },
	{ 0xC6, 1, 0, { 0x0F } },
	{ 0xD0, 2, 0, { 0xA4, 0xA1 } },
	{ 0xE0, 14, 0, { 0xD0, 0x00, 0x03, 0x08, 0x0A, 0x17, 0x2E, 0x44, 0x3F, 0x29, 0x10,
			 0x0E, 0x14, 0x18 } }, /* positive gamma */
	{ 0xE1, 14, 0, { 0xD0, 0x00, 0x03, 0x08, 0x07, 0x27, 0x2B, 0x44, 0x41, 0x3C, 0x1B,
			 0x1D, 0x14, 0x18 } }, /* negative gamma */
	{ 0x21, 0, 0 },                      /* display inversion on */
	{ 0x29, 0, 0 },                      /* display on */
	{ 0x2C, 0, 0 },                      /* memory write */
};

static DEFINE_MUTEX(panel_lock); /* one access to the lines at a time */
static u8 drvdata[4];            /* bytes read back from the panel */
static int ICtype;               /* 0: answers 85 52 to 0x04; 1: anything else */
static struct proc_dir_entry *rgblcd_dir;

/* ------------------------------------------------------------------------
 * Lines
 */

static int panel_pins_request(void)
{
	int i, ret;

	for (i = 0; i < ARRAY_SIZE(panel_pins); i++) {
		ret = pspi_gpio_request(panel_pins[i].gpio, panel_pins[i].label);
		if (ret) {
			pr_err("panelspi: GPIO %u (%s) cannot be had: %d\n", panel_pins[i].gpio,
			       panel_pins[i].label, ret);
			while (i--)
				pspi_gpio_free(panel_pins[i].gpio);
			return ret;
		}
	}
	return 0;
}

static void panel_pins_free(void)
{
	int i;

	for (i = 0; i < ARRAY_SIZE(panel_pins); i++)
		pspi_gpio_free(panel_pins[i].gpio);
}

static void spi_gpio_init(void)
{
	pspi_gpio_set_function(PANEL_GPIO_RST);
	pspi_gpio_set_function(PANEL_GPIO_CLK);
	pspi_gpio_set_function(PANEL_GPIO_CS);
	pspi_gpio_set_function(PANEL_GPIO_SDI);
	pspi_gpio_set_function(PANEL_GPIO_SDO);
	pspi_gpio_output(PANEL_GPIO_RST, 1);
	pspi_gpio_output(PANEL_GPIO_CLK, 1);
	pspi_gpio_output(PANEL_GPIO_CS, 1);
	pspi_gpio_input(PANEL_GPIO_SDI); /* the panel drives it */
	pspi_gpio_output(PANEL_GPIO_SDO, 1);
}

/* ------------------------------------------------------------------------
 * Serial words
 */

static void __spi_clock_out(int bit)
{
	pspi_gpio_set(PANEL_GPIO_CLK, 0);
	pspi_gpio_set(PANEL_GPIO_SDO, bit);
	udelay(20);
	pspi_gpio_set(PANEL_GPIO_CLK, 1);
	udelay(20);
}

static void __spi_write(u8 data, int dc)
{
	int i;

	udelay(20);
	pspi_gpio_set(PANEL_GPIO_CS, 0);
	udelay(20);
	__spi_clock_out(dc);
	for (i = 7; i >= 0; i--)
		__spi_clock_out((data >> i) & 1);
	pspi_gpio_set(PANEL_GPIO_CS, 1);
	udelay(20);
}

#define LCD_Write_Cmd(c) __spi_write((c), 0)
#define LCD_Write_Param(p) __spi_write((p), 1)

/* Command c, one dummy clock, then four bytes from the panel into drvdata. */
static void __spi_read(u8 c)
{
	int i, b;

	udelay(20);
	pspi_gpio_set(PANEL_GPIO_CS, 0);
	udelay(20);
	__spi_clock_out(0);
	for (i = 7; i >= 0; i--)
		__spi_clock_out((c >> i) & 1);

	pspi_gpio_set(PANEL_GPIO_CLK, 0);
	pspi_gpio_output(PANEL_GPIO_SDO, 0);
	udelay(20);
	pspi_gpio_set(PANEL_GPIO_CLK, 1);

	for (b = 0; b < 4; b++) {
		u8 v = 0;

		for (i = 0; i < 8; i++) {
			udelay(20);
			pspi_gpio_set(PANEL_GPIO_CLK, 0);
			udelay(20);
			v = v << 1 | (pspi_gpio_get(PANEL_GPIO_SDI) ? 1 : 0);
			udelay(20);
			pspi_gpio_set(PANEL_GPIO_CLK, 1);
			udelay(20);
		}
		drvdata[b] = v;
	}
	pspi_gpio_set(PANEL_GPIO_CS, 1);
	pspi_gpio_output(PANEL_GPIO_SDO, 1);
	udelay(20);
}

static void RSTControl(void)
{
	pspi_gpio_set(PANEL_GPIO_RST, 1);
	usleep_range(1000, 1500);
	pspi_gpio_set(PANEL_GPIO_RST, 0);
	msleep(10);
	pspi_gpio_set(PANEL_GPIO_RST, 1);
	msleep(120);
}

static void panel_run(const struct panel_cmd *seq, size_t n)
{
	size_t i, j;

	for (i = 0; i < n; i++) {
		LCD_Write_Cmd(seq[i].cmd);
		for (j = 0; j < seq[i].nparam; j++)
			LCD_Write_Param(seq[i].param[j]);
		if (seq[i].delay_ms)
			msleep(seq[i].delay_ms);
	}
}

static void ILI9341V_module_on(void)
{
	panel_run(ili9341v_on, ARRAY_SIZE(ili9341v_on));
}

static void ILI9341_module_on(void)
{
	panel_run(ili9341_on, ARRAY_SIZE(ili9341_on));
}

/* Kept for panels of that controller; no entry runs it. */
static void __maybe_unused ST7789V_module_on(void)
{
	panel_run(st7789v_on, ARRAY_SIZE(st7789v_on));
}

/* ------------------------------------------------------------------------
 * Identification
 */

static int lcd_rev_check(void)
{
	spi_gpio_init();
	LCD_Write_Cmd(0x00);
	msleep(120);
	__spi_read(0x04);
	if (drvdata[1] == 0x85 && drvdata[2] == 0x52)
		return 0;

	LCD_Write_Cmd(0x00);
	msleep(120);
	__spi_read(0xD3);
	pr_info("retry drvdata %02x %02x %02x %02x\n", drvdata[0], drvdata[1], drvdata[2],
		drvdata[3]);
	return 1;
}

/* Reads the identification again; id gets the first three bytes. */
static int panel_identify(u8 id[3])
{
	int ret;

	mutex_lock(&panel_lock);
	ret = panel_pins_request();
	if (!ret) {
		ICtype = lcd_rev_check();
		panel_pins_free();
		memcpy(id, drvdata, 3);
		ret = ICtype;
	}
	mutex_unlock(&panel_lock);
	return ret;
}

/* ------------------------------------------------------------------------
 * Proc entries
 */

static int lcd_proc_show(struct seq_file *m, void *v)
{
	u8 id[3];
	int type = panel_identify(id);

	if (type < 0)
		return type;
	seq_printf(m, "ICtype=%d\nID1=%02x\nID2=%02x\nID3=%02x\n", type, id[0], id[1], id[2]);
	return 0;
}

static int lcd_proc_open(struct inode *inode, struct file *file)
{
	return single_open(file, lcd_proc_show, NULL);
}

static const struct proc_ops lcd_info_ops = {
	.proc_open = lcd_proc_open,
	.proc_read = seq_read,
	.proc_lseek = seq_lseek,
	.proc_release = single_release,
};

static ssize_t lcd_proc_write(struct file *file, const char __user *buf, size_t count,
			      loff_t *ppos)
{
	char text[LCD_INIT_MAX + 1];
	size_t len = min_t(size_t, count, LCD_INIT_MAX);
	int num, ret;

	if (copy_from_user(text, buf, len))
		return -EFAULT;
	text[len] = '\0';
	if (sscanf(text, "%d", &num) != 1)
		num = 0;

	ret = mutex_lock_interruptible(&panel_lock);
	if (ret)
		return ret;
	ret = panel_pins_request();
	if (!ret) {
		spi_gpio_init();
		pspi_gpio_set(PANEL_GPIO_CS, 0);
		RSTControl();
		if (num == 0)
			ILI9341V_module_on();
		else
			ILI9341_module_on();
		pspi_gpio_set(PANEL_GPIO_CS, 1);
		panel_pins_free();
	}
	mutex_unlock(&panel_lock);
	return ret ? ret : len;
}

static const struct proc_ops lcd_init_ops = {
	.proc_write = lcd_proc_write,
};

/* ------------------------------------------------------------------------
 * Module
 */

static int __init ili9341_rgbinit(void)
{
	u8 id[3];
	int ret;

	pr_info("panelspi module driver init\n");
	ret = pspi_gpio_attach();
	if (ret)
		return ret;
	if (panel_identify(id) < 0) {
		ICtype = 1; /* not identified now: "info" tries again */
		pr_warn("panelspi: panel not identified at load\n");
	}

	rgblcd_dir = proc_mkdir("rgblcd", NULL);
	if (!rgblcd_dir) {
		pr_err("create /proc/panelspi failed!\n");
		ret = -ENOMEM;
		goto out_gpio;
	}
	if (!proc_create("info", 0400, rgblcd_dir, &lcd_info_ops)) {
		pr_alert(" read entry failure\n");
		ret = -ENOMEM;
		goto out_dir;
	}
	if (!proc_create("lcd_init", 0644, NULL, &lcd_init_ops)) {
		pr_err("panelspi: create /proc/lcd_init failed\n");
		ret = -ENOMEM;
		goto out_info;
	}
	return 0;

out_info:
	remove_proc_entry("info", rgblcd_dir);
out_dir:
	remove_proc_entry("rgblcd", NULL);
out_gpio:
	pspi_gpio_detach();
	return ret;
}

static void __exit ili9341_rgbexit(void)
{
	pr_info("good bye\n");
	remove_proc_entry("info", rgblcd_dir);
	remove_proc_entry("rgblcd", NULL);
	remove_proc_entry("lcd_init", NULL);
	pspi_gpio_detach();
}

module_init(ili9341_rgbinit);
module_exit(ili9341_rgbexit);

MODULE_DESCRIPTION("LCD panel identification and initialisation over bit-banged SPI");
MODULE_LICENSE("GPL");

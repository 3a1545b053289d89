// SPDX-License-Identifier: GPL-2.0
/*
 * panelspi_gpio_model.c - the panel's five serial lines and the panel
 * controller at their other end, as a model for a virtual machine.
 *
 * Lines: requested by label (a line in use cannot be requested again), with
 * a direction and a level. Reading an output gives its own level, reading an
 * input gives what the panel drives. Every level the driver sets is recorded
 * with its time; driving a line that is not requested, or not an output,
 * counts as a violation.
 *
 * Panel: a 3-wire serial controller. It takes a bit on each rising clock edge
 * while CS is low, nine bits to a word (data/command bit first). After the
 * read commands 0x04 and 0xD3 it lets one clock go by and then shifts its
 * four answer bytes out on SDI, most significant bit first, one bit on each
 * falling clock edge, until CS goes high.
 *
 * debugfs "panelspi_model/":
 *   trace     read: one line "time_us line level" per level set; write: clear
 *   panel_id  the 4-byte answers to 0x04 and to 0xD3, as two hex words
 *   status    lines in use (bit n = line 142 + n), violations, lost records
 *   hold      write a line number: another user holds it; -1 lets it go
 */
#include <linux/debugfs.h>
#include <linux/kernel.h>
#include <linux/ktime.h>
#include <linux/mutex.h>
#include <linux/seq_file.h>
#include <linux/uaccess.h>
#include <linux/vmalloc.h>

#include "panelspi_gpio.h"

#define PM_FIRST 142
#define PM_LINES 6               /* 142..147 */
#define PM_TRACE_MAX (1 << 17)
#define PM_FOREIGN "other driver"

struct pm_line {
	const char *label; /* NULL while free */
	bool output;
	int level;
};

struct pm_event {
	u32 t_us;
	u8 line;
	u8 level;
};

enum pm_phase { PM_IDLE, PM_WORD, PM_READ_DUMMY, PM_READ };

static struct {
	struct mutex lock;
	struct pm_line line[PM_LINES];
	int sdi;                   /* level the panel drives */

	/* panel controller */
	enum pm_phase phase;
	unsigned int nbits;
	u32 shift;
	u32 answer;
	bool dummy_seen;
	u32 id04, idd3;

	/* recorder */
	struct pm_event *trace;
	unsigned int ntrace;
	unsigned int lost;
	unsigned int violations;
	ktime_t t0;
	struct dentry *dir;
} pm;

static struct pm_line *pm_get(unsigned int gpio)
{
	if (gpio < PM_FIRST || gpio >= PM_FIRST + PM_LINES || gpio == 144)
		return NULL;
	return &pm.line[gpio - PM_FIRST];
}

static void pm_record(unsigned int gpio, int level)
{
	if (pm.ntrace == PM_TRACE_MAX) {
		pm.lost++;
		return;
	}
	pm.trace[pm.ntrace].t_us = (u32)ktime_us_delta(ktime_get(), pm.t0);
	pm.trace[pm.ntrace].line = gpio;
	pm.trace[pm.ntrace].level = level;
	pm.ntrace++;
}

/* The panel sees a line change. */
static void pm_panel_edge(unsigned int gpio, int old, int level)
{
	int sdo = pm.line[PANEL_GPIO_SDO - PM_FIRST].level;
	bool cs_low = !pm.line[PANEL_GPIO_CS - PM_FIRST].level;

	if (gpio == PANEL_GPIO_CS) {
		pm.phase = level ? PM_IDLE : PM_WORD;
		pm.nbits = 0;
		pm.shift = 0;
		pm.sdi = 0;
		return;
	}
	if (gpio != PANEL_GPIO_CLK || !cs_low || old == level)
		return;

	if (!level) { /* falling: the panel puts its next answer bit out */
		if (pm.phase == PM_READ) {
			pm.sdi = (pm.answer >> 31) & 1;
			pm.answer <<= 1;
		}
		return;
	}
	switch (pm.phase) { /* rising: the panel takes a bit */
	case PM_WORD:
		pm.shift = pm.shift << 1 | (sdo & 1);
		if (++pm.nbits == 9) {
			u8 byte = pm.shift & 0xff;
			bool cmd = !(pm.shift & 0x100);

			pm.nbits = 0;
			pm.shift = 0;
			if (cmd && (byte == 0x04 || byte == 0xD3)) {
				pm.answer = byte == 0x04 ? pm.id04 : pm.idd3;
				pm.phase = PM_READ_DUMMY;
			}
		}
		break;
	case PM_READ_DUMMY:
		pm.phase = PM_READ;
		break;
	case PM_IDLE:
	case PM_READ:
		break;
	}
}

int pspi_gpio_request(unsigned int gpio, const char *label)
{
	struct pm_line *l = pm_get(gpio);
	int ret = 0;

	if (!l)
		return -EINVAL;
	mutex_lock(&pm.lock);
	if (l->label)
		ret = -EBUSY;
	else
		l->label = label;
	mutex_unlock(&pm.lock);
	return ret;
}

void pspi_gpio_free(unsigned int gpio)
{
	struct pm_line *l = pm_get(gpio);

	if (!l)
		return;
	mutex_lock(&pm.lock);
	if (!l->label || !strcmp(l->label, PM_FOREIGN))
		pm.violations++;
	else
		l->label = NULL;
	mutex_unlock(&pm.lock);
}

void pspi_gpio_set_function(unsigned int gpio)
{
}

static void pm_drive(unsigned int gpio, int level, bool make_output)
{
	struct pm_line *l = pm_get(gpio);
	int old;

	if (!l)
		return;
	level = !!level;
	mutex_lock(&pm.lock);
	if (!l->label || !strcmp(l->label, PM_FOREIGN) || (!make_output && !l->output))
		pm.violations++;
	if (make_output)
		l->output = true;
	old = l->level;
	l->level = level;
	pm_record(gpio, level);
	pm_panel_edge(gpio, old, level);
	mutex_unlock(&pm.lock);
}

void pspi_gpio_output(unsigned int gpio, int value)
{
	pm_drive(gpio, value, true);
}

void pspi_gpio_set(unsigned int gpio, int value)
{
	pm_drive(gpio, value, false);
}

void pspi_gpio_input(unsigned int gpio)
{
	struct pm_line *l = pm_get(gpio);

	if (!l)
		return;
	mutex_lock(&pm.lock);
	if (!l->label)
		pm.violations++;
	l->output = false;
	mutex_unlock(&pm.lock);
}

int pspi_gpio_get(unsigned int gpio)
{
	struct pm_line *l = pm_get(gpio);
	int level;

	if (!l)
		return 0;
	mutex_lock(&pm.lock);
	if (!l->label)
		pm.violations++;
	level = l->output ? l->level : (gpio == PANEL_GPIO_SDI ? pm.sdi : 0);
	mutex_unlock(&pm.lock);
	return level;
}

/* ------------------------------------------------------------------------
 * debugfs
 */

static void *pm_trace_start(struct seq_file *m, loff_t *pos)
{
	mutex_lock(&pm.lock);
	return *pos < pm.ntrace ? &pm.trace[*pos] : NULL;
}

static void *pm_trace_next(struct seq_file *m, void *v, loff_t *pos)
{
	++*pos;
	return *pos < pm.ntrace ? &pm.trace[*pos] : NULL;
}

static void pm_trace_stop(struct seq_file *m, void *v)
{
	mutex_unlock(&pm.lock);
}

static int pm_trace_show(struct seq_file *m, void *v)
{
	const struct pm_event *e = v;

	seq_printf(m, "%u %u %u\n", e->t_us, e->line, e->level);
	return 0;
}

static const struct seq_operations pm_trace_seq = {
	.start = pm_trace_start,
	.next = pm_trace_next,
	.stop = pm_trace_stop,
	.show = pm_trace_show,
};

static int pm_trace_open(struct inode *inode, struct file *file)
{
	return seq_open(file, &pm_trace_seq);
}

static ssize_t pm_trace_write(struct file *file, const char __user *buf, size_t count,
			      loff_t *ppos)
{
	mutex_lock(&pm.lock);
	pm.ntrace = 0;
	pm.lost = 0;
	pm.t0 = ktime_get();
	mutex_unlock(&pm.lock);
	return count;
}

static const struct file_operations pm_trace_fops = {
	.owner = THIS_MODULE,
	.open = pm_trace_open,
	.read = seq_read,
	.llseek = seq_lseek,
	.release = seq_release,
	.write = pm_trace_write,
};

/* Copies at most size - 1 bytes of a user write and ends them. */
static int pm_user_text(char *text, size_t size, const char __user *buf, size_t count)
{
	size_t len = min(count, size - 1);

	if (copy_from_user(text, buf, len))
		return -EFAULT;
	text[len] = '\0';
	return 0;
}

static int pm_id_show(struct seq_file *m, void *v)
{
	mutex_lock(&pm.lock);
	seq_printf(m, "%08x %08x\n", pm.id04, pm.idd3);
	mutex_unlock(&pm.lock);
	return 0;
}

static int pm_id_open(struct inode *inode, struct file *file)
{
	return single_open(file, pm_id_show, NULL);
}

static ssize_t pm_id_write(struct file *file, const char __user *buf, size_t count,
			   loff_t *ppos)
{
	char text[32];
	u32 a, b;
	int ret;

	ret = pm_user_text(text, sizeof(text), buf, count);
	if (ret)
		return ret;
	if (sscanf(text, "%x %x", &a, &b) != 2)
		return -EINVAL;
	mutex_lock(&pm.lock);
	pm.id04 = a;
	pm.idd3 = b;
	mutex_unlock(&pm.lock);
	return count;
}

static const struct file_operations pm_id_fops = {
	.owner = THIS_MODULE,
	.open = pm_id_open,
	.read = seq_read,
	.llseek = seq_lseek,
	.release = single_release,
	.write = pm_id_write,
};

static int pm_status_show(struct seq_file *m, void *v)
{
	unsigned int i, used = 0;

	mutex_lock(&pm.lock);
	for (i = 0; i < PM_LINES; i++)
		if (pm.line[i].label)
			used |= 1u << i;
	seq_printf(m, "requested=%x violations=%u lost=%u\n", used, pm.violations, pm.lost);
	mutex_unlock(&pm.lock);
	return 0;
}

static int pm_status_open(struct inode *inode, struct file *file)
{
	return single_open(file, pm_status_show, NULL);
}

static const struct file_operations pm_status_fops = {
	.owner = THIS_MODULE,
	.open = pm_status_open,
	.read = seq_read,
	.llseek = seq_lseek,
	.release = single_release,
};

static ssize_t pm_hold_write(struct file *file, const char __user *buf, size_t count,
			     loff_t *ppos)
{
	char text[16];
	int gpio, i, ret;

	ret = pm_user_text(text, sizeof(text), buf, count);
	if (ret)
		return ret;
	if (kstrtoint(strim(text), 0, &gpio))
		return -EINVAL;
	mutex_lock(&pm.lock);
	for (i = 0; i < PM_LINES; i++)
		if (pm.line[i].label && !strcmp(pm.line[i].label, PM_FOREIGN))
			pm.line[i].label = NULL;
	if (gpio >= 0) {
		struct pm_line *l = pm_get(gpio);

		if (!l || l->label)
			ret = -EBUSY;
		else
			l->label = PM_FOREIGN;
	}
	mutex_unlock(&pm.lock);
	return ret ? ret : count;
}

static const struct file_operations pm_hold_fops = {
	.owner = THIS_MODULE,
	.write = pm_hold_write,
};

int pspi_gpio_attach(void)
{
	mutex_init(&pm.lock);
	pm.trace = vmalloc(array_size(PM_TRACE_MAX, sizeof(*pm.trace)));
	if (!pm.trace)
		return -ENOMEM;
	pm.t0 = ktime_get();
	pm.id04 = 0x85855200; /* the class-0 panel's answer to 0x04 */
	pm.idd3 = 0x00009341;
	pm.dir = debugfs_create_dir("panelspi_model", NULL);
	debugfs_create_file("trace", 0600, pm.dir, NULL, &pm_trace_fops);
	debugfs_create_file("panel_id", 0600, pm.dir, NULL, &pm_id_fops);
	debugfs_create_file("status", 0400, pm.dir, NULL, &pm_status_fops);
	debugfs_create_file("hold", 0200, pm.dir, NULL, &pm_hold_fops);
	pr_info("panelspi: panel lines are a model\n");
	return 0;
}

void pspi_gpio_detach(void)
{
	debugfs_remove_recursive(pm.dir);
	vfree(pm.trace);
	memset(&pm, 0, sizeof(pm));
}

// SPDX-License-Identifier: GPL-2.0
/*
 * kx_gfb.c - virtual frame buffers for the compositor, the GUI and the
 * firmware updater.
 *
 * Four frame-buffer devices ("kx_gfb0".."kx_gfb3") without memory of their
 * own at load. The compositor gives each one a resolution at run time
 * (KX_GFB_CUSTOM_SET_INFO); from then on any program can open the device,
 * query it and map it like an ordinary frame buffer, and what it draws lands
 * in the layer the compositor shows. The module also holds the 64 KiB
 * physically contiguous memory on which the compositor builds its command
 * channel, and a table through which a client process hands its DMA buffers
 * (by descriptor) over to the compositor's process.
 *
 * DESIGN
 * - Frame memory belongs to the driver. SET_INFO with pPhy 0 gets memory
 *   allocated here (kept when the new geometry still fits); a non-zero pPhy
 *   must be the start of frame memory the driver already holds. No caller can
 *   point a device, and so a mapping, at physical memory of its choice.
 *   Frame memory is reference counted: each device using it and each user
 *   mapping holds a reference, so a later SET_INFO never frees memory that
 *   an earlier mapping still shows.
 * - The hand-over table keeps a reference to each recorded DMA buffer and
 *   remembers which process recorded it and which converted it. A buffer is
 *   matched by its identity, never by a handle from user space; another
 *   user's process cannot take it; descriptors are closed only in the
 *   process that received them, and only while they still name the buffer.
 * - One mutex (kx_gfb_lock) guards the frame memory of all devices and the
 *   table. Lock order: fb_info lock -> fb_info mm_lock -> kx_gfb_lock; user
 *   memory is never touched while kx_gfb_lock is held.
 */
#include <linux/capability.h>
#include <linux/cred.h>
#include <linux/dma-buf.h>
#include <linux/dma-mapping.h>
#include <linux/fb.h>
#include <linux/file.h>
#include <linux/fdtable.h>
#include <linux/fs.h>
#include <linux/gfp.h>
#include <linux/io.h>
#include <linux/kref.h>
#include <linux/mm.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/pid.h>
#include <linux/platform_device.h>
#include <linux/sched.h>
#include <linux/slab.h>
#include <linux/uaccess.h>
#include <asm/unaligned.h>

#include <kx/kx_gfb.h>

#define KX_GFB_MAX_RES 4096 /* per side: 64 MiB of 32-bit pixels at most */

static bool vfb_enable = true;
module_param(vfb_enable, bool, 0);
MODULE_PARM_DESC(vfb_enable, "register the virtual frame buffers (0 refuses to load)");

/* ------------------------------------------------------------------------
 * Records
 */

/* Frame memory: physically contiguous, owned by the driver. */
struct kx_gfb_frame {
	struct kref ref;
	struct device *dev;
	void *vaddr;
	dma_addr_t dma; /* what smem_start reports */
	size_t size;    /* bytes allocated, whole pages */
};

/* Private part of each frame buffer. */
struct kx_gfb_par {
	u32 pseudo_palette[256];
	int index;                  /* device index 0..3 */
	struct kx_gfb_frame *frame; /* memory behind smem_start, or NULL */
	struct _vfb_info vinfo;     /* last geometry accepted */
};

/* One hand-over table entry. */
struct kx_gfb_entry {
	bool in_use;
	bool orphan;        /* its recorder reset; kept until its converter closes it */
	s32 ch;
	s32 in_fd[3];       /* the recorder's descriptor numbers */
	struct dma_buf *buf[3]; /* references held while the entry lives */
	u32 out_hndl[3];    /* carried for the caller */
	struct pid *adder;  /* process that recorded the buffers */
	const struct cred *adder_cred;
	struct pid *converter; /* process that received descriptors, or NULL */
	s32 out_fd[3];      /* descriptors made in the converter */
	u64 seq;            /* order of recording: the newest match wins */
};

static const struct fb_var_screeninfo vfb_default = {
	.xres = 0,
	.yres = 0,
	.xres_virtual = 0,
	.yres_virtual = 0,
	.bits_per_pixel = 32,
	.red = { 16, 8, 0 },
	.green = { 8, 8, 0 },
	.blue = { 0, 8, 0 },
	.transp = { 24, 8, 0 },
	.activate = FB_ACTIVATE_TEST,
	.height = -1,
	.width = -1,
	.pixclock = 20000,
	.hsync_len = 64,
	.vsync_len = 100,
	.vmode = FB_VMODE_NONINTERLACED,
};

static const struct fb_fix_screeninfo vfb_fix = {
	.id = KX_GFB_ID_PREFIX,
	.type = FB_TYPE_PACKED_PIXELS,
	.visual = FB_VISUAL_TRUECOLOR,
	.xpanstep = 1,
	.ypanstep = 1,
	.ywrapstep = 1,
	.accel = FB_ACCEL_NONE,
};

static DEFINE_MUTEX(kx_gfb_lock);
static struct fb_info *kx_gfb_fbs[KX_GFB_DEVICES];      /* registered devices */
static struct kx_gfb_entry kx_gfb_history[KX_GFB_HISTORY_SIZE];
static u64 kx_gfb_seq;

static void *kx_gfb_shm; /* DrvSharedMemory */
static struct _SharedMem_info kx_gfb_shm_info;

static struct platform_driver kx_gfb_drivers[KX_GFB_DEVICES];
static char kx_gfb_names[KX_GFB_DEVICES][16];
static struct platform_device *kx_gfb_pdevs[KX_GFB_DEVICES];
static bool kx_gfb_driver_ok[KX_GFB_DEVICES];

/* ------------------------------------------------------------------------
 * Frame memory
 */

static void kx_gfb_frame_release(struct kref *ref)
{
	struct kx_gfb_frame *frame = container_of(ref, struct kx_gfb_frame, ref);

	dma_free_coherent(frame->dev, frame->size, frame->vaddr, frame->dma);
	put_device(frame->dev);
	kfree(frame);
}

static void kx_gfb_frame_put(struct kx_gfb_frame *frame)
{
	if (frame)
		kref_put(&frame->ref, kx_gfb_frame_release);
}

static struct kx_gfb_frame *kx_gfb_frame_alloc(struct device *dev, size_t len)
{
	struct kx_gfb_frame *frame;

	frame = kzalloc(sizeof(*frame), GFP_KERNEL);
	if (!frame)
		return NULL;
	frame->size = PAGE_ALIGN(len);
	frame->vaddr = dma_alloc_coherent(dev, frame->size, &frame->dma, GFP_KERNEL);
	if (!frame->vaddr)
		goto out_free;
	if (upper_32_bits(frame->dma)) /* the records carry 32-bit addresses */
		goto out_dma;
	memset(frame->vaddr, 0, frame->size);
	kref_init(&frame->ref);
	frame->dev = get_device(dev);
	return frame;

out_dma:
	dma_free_coherent(dev, frame->size, frame->vaddr, frame->dma);
out_free:
	kfree(frame);
	return NULL;
}

/* Frame memory of any device that starts at phys and holds len bytes. */
static struct kx_gfb_frame *kx_gfb_frame_find(u32 phys, size_t len)
{
	int i;

	lockdep_assert_held(&kx_gfb_lock);
	for (i = 0; i < KX_GFB_DEVICES; i++) {
		struct kx_gfb_par *par;

		if (!kx_gfb_fbs[i])
			continue;
		par = kx_gfb_fbs[i]->par;
		if (par->frame && par->frame->dma == phys && par->frame->size >= len)
			return par->frame;
	}
	return NULL;
}

static void kx_gfb_vm_open(struct vm_area_struct *vma)
{
	struct kx_gfb_frame *frame = vma->vm_private_data;

	kref_get(&frame->ref);
}

static void kx_gfb_vm_close(struct vm_area_struct *vma)
{
	kx_gfb_frame_put(vma->vm_private_data);
}

static const struct vm_operations_struct kx_gfb_vm_ops = {
	.open = kx_gfb_vm_open,
	.close = kx_gfb_vm_close,
};

/* ------------------------------------------------------------------------
 * Frame-buffer operations
 */

static int vfb_check_var(struct fb_var_screeninfo *var, struct fb_info *info)
{
	if (var->xres != info->var.xres || var->yres != info->var.yres)
		return -EINVAL;
	return 0;
}

static int vfb_set_par(struct fb_info *info)
{
	return 0;
}

/* Maps [smem_start, smem_start + smem_len) of the device, as the kernel's
 * own mapping would, holding the memory for as long as the mapping lives. */
static int vfb_mmap(struct fb_info *info, struct vm_area_struct *vma)
{
	struct kx_gfb_par *par = info->par;
	struct kx_gfb_frame *frame;
	unsigned long avail, pages = vma_pages(vma);
	int ret;

	mutex_lock(&kx_gfb_lock);
	frame = par->frame;
	avail = PAGE_ALIGN(info->fix.smem_len) >> PAGE_SHIFT;
	if (!frame || vma->vm_pgoff >= avail || pages > avail - vma->vm_pgoff) {
		ret = -EINVAL;
		goto out;
	}
	ret = dma_mmap_coherent(frame->dev, vma, frame->vaddr, frame->dma, frame->size);
	if (ret)
		goto out;
	kref_get(&frame->ref);
	vma->vm_private_data = frame;
	vma->vm_ops = &kx_gfb_vm_ops;
out:
	mutex_unlock(&kx_gfb_lock);
	return ret;
}

/* ------------------------------------------------------------------------
 * Custom requests: geometry and shared memory
 */

static int vfb_set_info(struct fb_info *info, void __user *argp)
{
	struct kx_gfb_par *par = info->par;
	struct kx_gfb_frame *frame, *old;
	struct _vfb_info vi;
	size_t len;
	int ret = 0;

	if (copy_from_user(&vi, argp, sizeof(vi)))
		return -EFAULT;
	if (vi.xres <= 0 || vi.yres <= 0 || vi.xres > KX_GFB_MAX_RES ||
	    vi.yres > KX_GFB_MAX_RES) {
		pr_err("KX_GFB : fb%d: KX_GFB_CUSTOM_SET_INFO : bad size %d,%d\n",
		       par->index, vi.xres, vi.yres);
		return -EINVAL;
	}
	len = (size_t)vi.xres * vi.yres * 4; /* at most 64 MiB: no overflow */

	mutex_lock(&info->mm_lock);
	mutex_lock(&kx_gfb_lock);
	old = par->frame;
	if (vi.pPhy) {
		frame = kx_gfb_frame_find(vi.pPhy, len);
		if (!frame) {
			pr_err("KX_GFB : fb%d: KX_GFB_CUSTOM_SET_INFO : %x is not frame memory of %d bytes held by this driver\n",
			       par->index, vi.pPhy, (int)len);
			ret = -EINVAL;
			goto out;
		}
		kref_get(&frame->ref);
	} else if (old && old->size >= len) {
		frame = old; /* the new geometry fits: keep the memory and what it shows */
		kref_get(&frame->ref);
	} else {
		frame = kx_gfb_frame_alloc(info->device, len);
		if (!frame) {
			pr_err("KX_GFB : fb%d: KX_GFB_CUSTOM_SET_INFO : no memory for %d bytes\n",
			       par->index, (int)len);
			ret = -ENOMEM;
			goto out;
		}
	}
	par->frame = frame;
	par->vinfo = vi;
	info->var.xres = info->var.xres_virtual = vi.xres;
	info->var.yres = info->var.yres_virtual = vi.yres;
	info->fix.line_length = vi.xres * 4;
	info->fix.smem_len = len;
	info->fix.smem_start = frame->dma;
	kx_gfb_frame_put(old);
	pr_info("KX_GFB : fb%d: KX_GFB_CUSTOM_SET_INFO : %d,%d,%x\n", par->index,
		vi.xres, vi.yres, (u32)frame->dma);
out:
	mutex_unlock(&kx_gfb_lock);
	mutex_unlock(&info->mm_lock);
	return ret;
}

static int vfb_get_shared_mem(void __user *argp)
{
	if (copy_to_user(argp, &kx_gfb_shm_info, sizeof(kx_gfb_shm_info)))
		return -EFAULT;
	pr_info("KX_GFB : KX_GFB_CUSTOM_GET_SHARED_MEM_PHYS : 0x%x, %d bytes \n",
		kx_gfb_shm_info.pPhy, kx_gfb_shm_info.ByteSize);
	return 0;
}

/* ------------------------------------------------------------------------
 * Custom requests: DMA-buffer hand-over
 */

/* Opaque identity of a buffer for user space (never a kernel address). */
static u32 kx_gfb_buf_token(const struct dma_buf *buf)
{
	return buf ? (u32)file_inode(buf->file)->i_ino : 0;
}

static bool kx_gfb_pid_alive(struct pid *pid)
{
	bool alive;

	rcu_read_lock();
	alive = pid_task(pid, PIDTYPE_TGID) != NULL;
	rcu_read_unlock();
	return alive;
}

/* Is descriptor fd of the calling process still the file of buf? */
static bool kx_gfb_fd_names(int fd, const struct dma_buf *buf)
{
	struct file *file;
	bool same;

	if (fd <= 0 || !buf)
		return false;
	file = fget(fd);
	same = file == buf->file;
	if (file)
		fput(file);
	return same;
}

/* Closes, in the calling process, the descriptors an entry gave it. */
static void kx_gfb_entry_close_fds(struct kx_gfb_entry *e)
{
	int j;

	for (j = 0; j < 3; j++) {
		if (kx_gfb_fd_names(e->out_fd[j], e->buf[j]))
			close_fd(e->out_fd[j]);
		e->out_fd[j] = 0;
	}
}

static void kx_gfb_entry_forget_conversion(struct kx_gfb_entry *e)
{
	put_pid(e->converter);
	e->converter = NULL;
	memset(e->out_fd, 0, sizeof(e->out_fd));
}

static void kx_gfb_entry_free(struct kx_gfb_entry *e)
{
	int j;

	for (j = 0; j < 3; j++)
		if (e->buf[j])
			dma_buf_put(e->buf[j]);
	put_pid(e->adder);
	put_pid(e->converter);
	if (e->adder_cred)
		put_cred(e->adder_cred);
	memset(e, 0, sizeof(*e));
}

/* Drops what no living process can use any more: entries whose recorder is
 * gone and that are not held by a living converter; conversions whose
 * process is gone (their descriptors closed with it). */
static void kx_gfb_history_sweep(void)
{
	int i;

	for (i = 0; i < KX_GFB_HISTORY_SIZE; i++) {
		struct kx_gfb_entry *e = &kx_gfb_history[i];

		if (!e->in_use)
			continue;
		if (e->converter && !kx_gfb_pid_alive(e->converter))
			kx_gfb_entry_forget_conversion(e);
		if (!e->converter && (e->orphan || !kx_gfb_pid_alive(e->adder)))
			kx_gfb_entry_free(e);
	}
}

static bool kx_gfb_entry_matches(const struct kx_gfb_entry *e, const struct _ion_cnvt *rec)
{
	return e->in_use && !e->orphan && e->ch == rec->ch &&
	       e->in_fd[0] == rec->IN_ion_fds[0] && e->in_fd[1] == rec->IN_ion_fds[1] &&
	       e->in_fd[2] == rec->IN_ion_fds[2];
}

/* A process may take buffers recorded by another process only when both run
 * as the same user, or when it may take descriptors from any process. */
static bool kx_gfb_may_take(const struct kx_gfb_entry *e)
{
	if (e->adder == task_tgid(current))
		return true;
	if (uid_eq(current_euid(), e->adder_cred->euid))
		return true;
	return capable(CAP_SYS_PTRACE);
}

static int vfb_trans_add(void __user *argp)
{
	struct dma_buf *buf[3] = { NULL, NULL, NULL };
	struct kx_gfb_entry *e, *slot = NULL;
	struct pid *me = task_tgid(current);
	struct _ion_cnvt rec;
	int i, j, ret = 0;

	if (copy_from_user(&rec, argp, sizeof(rec))) {
		pr_err("%s error: failed to copy_from_user()\n", "vfb_custom_ioctl");
		return -EFAULT;
	}
	if (rec.IN_ion_fds[0] == 0) {
		pr_err("KX_GFB : DMA_FD_TRANS_ADD : no first plane\n");
		return -EINVAL;
	}
	for (j = 0; j < 3; j++) {
		if (rec.IN_ion_fds[j] == 0)
			continue;
		buf[j] = rec.IN_ion_fds[j] > 0 ? dma_buf_get(rec.IN_ion_fds[j]) : ERR_PTR(-EBADF);
		if (IS_ERR(buf[j])) {
			pr_err("KX_GFB : DMA_FD_TRANS_ADD : descriptor %d is not a DMA buffer\n",
			       rec.IN_ion_fds[j]);
			ret = PTR_ERR(buf[j]);
			buf[j] = NULL;
			goto out_put;
		}
	}

	mutex_lock(&kx_gfb_lock);
	kx_gfb_history_sweep();
	for (i = 0; i < KX_GFB_HISTORY_SIZE; i++) {
		e = &kx_gfb_history[i];
		if (!kx_gfb_entry_matches(e, &rec) || e->adder != me)
			continue;
		if (e->buf[0] == buf[0] && e->buf[1] == buf[1] && e->buf[2] == buf[2])
			goto out_unlock; /* recorded already */
		/* The numbers now name other buffers: the old record is stale. */
		if (e->converter)
			e->orphan = true;
		else
			kx_gfb_entry_free(e);
	}
	for (i = 0; i < KX_GFB_HISTORY_SIZE && !slot; i++)
		if (!kx_gfb_history[i].in_use)
			slot = &kx_gfb_history[i];
	if (!slot) {
		pr_err(" ## DMABUF HISTORY : BUFFER FULL !!!!!!\n");
		ret = -ENOSPC;
		goto out_unlock;
	}
	slot->in_use = true;
	slot->ch = rec.ch;
	for (j = 0; j < 3; j++) {
		slot->in_fd[j] = rec.IN_ion_fds[j];
		slot->buf[j] = buf[j];
		slot->out_hndl[j] = rec.OUT_ion_hndls[j];
		buf[j] = NULL;
	}
	slot->adder = get_pid(me);
	slot->adder_cred = get_current_cred();
	slot->seq = ++kx_gfb_seq;
	pr_info("## DMABUF HISTORY : Added (%d(%x),%d(%x),%d(%x))\n",
		slot->in_fd[0], kx_gfb_buf_token(slot->buf[0]),
		slot->in_fd[1], kx_gfb_buf_token(slot->buf[1]),
		slot->in_fd[2], kx_gfb_buf_token(slot->buf[2]));
out_unlock:
	mutex_unlock(&kx_gfb_lock);
out_put:
	for (j = 0; j < 3; j++)
		if (buf[j])
			dma_buf_put(buf[j]);
	return ret;
}

static int vfb_trans_convert(void __user *argp)
{
	struct kx_gfb_entry *e = NULL;
	struct pid *me = task_tgid(current);
	struct _ion_cnvt rec;
	bool made = false;
	int i, j, ret = 0;

	if (copy_from_user(&rec, argp, sizeof(rec))) {
		pr_err("%s error: failed to copy_from_user()\n", "vfb_custom_ioctl");
		return -EFAULT;
	}

	mutex_lock(&kx_gfb_lock);
	for (i = 0; i < KX_GFB_HISTORY_SIZE; i++) {
		struct kx_gfb_entry *c = &kx_gfb_history[i];

		if (rec.IN_ion_fds[0] != 0 && kx_gfb_entry_matches(c, &rec) &&
		    (!e || c->seq > e->seq))
			e = c;
	}
	if (!e) {
		pr_info("## DMABUF HISTORY : Not Found (%d,%d,%d)\n", rec.IN_ion_fds[0],
			rec.IN_ion_fds[1], rec.IN_ion_fds[2]);
		ret = -ENOENT;
		goto out_unlock;
	}
	if (!kx_gfb_may_take(e)) {
		pr_err("KX_GFB : DMA_FD_TRANS_CONVERT : buffers of channel %d belong to another user\n",
		       e->ch);
		ret = -EPERM;
		goto out_unlock;
	}
	if (e->converter && e->converter != me) {
		if (kx_gfb_pid_alive(e->converter)) {
			pr_err("KX_GFB : DMA_FD_TRANS_CONVERT : channel %d is converted by another process\n",
			       e->ch);
			ret = -EBUSY;
			goto out_unlock;
		}
		kx_gfb_entry_forget_conversion(e);
	}
	if (!e->converter)
		e->converter = get_pid(me);
	for (j = 0; j < 3; j++) {
		int fd;

		if (!e->buf[j]) {
			e->out_fd[j] = 0;
			continue;
		}
		/* Converted before and still open: the same descriptor again. */
		if (kx_gfb_fd_names(e->out_fd[j], e->buf[j]))
			continue;
		get_dma_buf(e->buf[j]);
		fd = dma_buf_fd(e->buf[j], O_CLOEXEC);
		if (fd < 0) {
			dma_buf_put(e->buf[j]);
			e->out_fd[j] = 0;
			ret = fd;
			goto out_unlock;
		}
		e->out_fd[j] = fd;
		made = true;
	}
	if (made)
		pr_info("## DMABUF HISTORY : ConvMake (%d:%d),(%d:%d),(%d:%d))\n",
			e->in_fd[0], e->out_fd[0], e->in_fd[1], e->out_fd[1],
			e->in_fd[2], e->out_fd[2]);
	rec.ch = e->ch;
	for (j = 0; j < 3; j++) {
		rec.OUT_ion_fds[j] = e->out_fd[j];
		rec.IN_ion_fds[j] = e->in_fd[j];
		rec.IN_ion_hndls[j] = kx_gfb_buf_token(e->buf[j]);
		rec.OUT_ion_hndls[j] = e->out_hndl[j];
	}
	rec.InUse = 1;
out_unlock:
	mutex_unlock(&kx_gfb_lock);
	if (ret)
		return ret;
	if (copy_to_user(argp, &rec, sizeof(rec))) {
		pr_err("%s error: failed to copy_to_user()\n", "vfb_custom_ioctl");
		return -EFAULT;
	}
	return 0;
}

/* Empties the caller's part of the table: what it converted is closed in it,
 * what it recorded is forgotten (kept, unmatchable, while another process
 * still holds descriptors made from it). */
static int vfb_trans_reset(void)
{
	struct pid *me = task_tgid(current);
	int i;

	pr_info("KX_GFB : KX_GFB_CUSTOM_DMA_FD_TRANS_RESET\n");
	mutex_lock(&kx_gfb_lock);
	for (i = 0; i < KX_GFB_HISTORY_SIZE; i++) {
		struct kx_gfb_entry *e = &kx_gfb_history[i];

		if (!e->in_use)
			continue;
		if (e->converter == me) {
			kx_gfb_entry_close_fds(e);
			kx_gfb_entry_free(e);
		} else if (e->adder == me) {
			if (e->converter)
				e->orphan = true;
			else
				kx_gfb_entry_free(e);
		}
	}
	mutex_unlock(&kx_gfb_lock);
	return 0;
}

/* Closes the caller's descriptors of one channel and frees their entries
 * (and the caller's own records of it that nobody converted). */
static int vfb_trans_close_fd(void __user *argp)
{
	struct pid *me = task_tgid(current);
	s32 ch;
	int i;

	if (copy_from_user(&ch, argp, sizeof(ch)))
		return -EFAULT;
	pr_info("KX_GFB : KX_GFB_CUSTOM_DMA_FD_TRANS_CLOSE_FD (ch:%d)\n", ch);
	mutex_lock(&kx_gfb_lock);
	for (i = 0; i < KX_GFB_HISTORY_SIZE; i++) {
		struct kx_gfb_entry *e = &kx_gfb_history[i];

		if (!e->in_use || e->ch != ch)
			continue;
		if (e->converter == me) {
			kx_gfb_entry_close_fds(e);
			kx_gfb_entry_free(e);
		} else if (!e->converter && e->adder == me) {
			kx_gfb_entry_free(e);
		}
	}
	mutex_unlock(&kx_gfb_lock);
	return 0;
}

static int vfb_custom_ioctl(struct fb_info *info, unsigned int cmd, unsigned long arg)
{
	void __user *argp = (void __user *)arg;

	switch (cmd) {
	case KX_GFB_CUSTOM_SET_INFO:
		return vfb_set_info(info, argp);
	case KX_GFB_CUSTOM_GET_SHARED_MEM_PHYS:
		return vfb_get_shared_mem(argp);
	case KX_GFB_CUSTOM_DMA_FD_TRANS_ADD:
		return vfb_trans_add(argp);
	case KX_GFB_CUSTOM_DMA_FD_TRANS_CONVERT:
		return vfb_trans_convert(argp);
	case KX_GFB_CUSTOM_DMA_FD_TRANS_RESET:
		return vfb_trans_reset();
	case KX_GFB_CUSTOM_DMA_FD_TRANS_CLOSE_FD:
		return vfb_trans_close_fd(argp);
	default:
		return -EINVAL;
	}
}

static const struct fb_ops vfb_ops = {
	.owner = THIS_MODULE,
	.fb_check_var = vfb_check_var,
	.fb_set_par = vfb_set_par,
	.fb_ioctl = vfb_custom_ioctl,
	.fb_mmap = vfb_mmap,
};

/* ------------------------------------------------------------------------
 * Devices
 */

static int vfb_probe(struct platform_device *pdev)
{
	struct kx_gfb_par *par;
	struct fb_info *info;
	int ret;

	info = framebuffer_alloc(sizeof(*par), &pdev->dev);
	if (!info)
		return -ENOMEM;
	par = info->par;
	par->index = pdev->id;
	info->fbops = &vfb_ops;
	info->screen_base = NULL; /* no kernel mapping: read and write fail */
	info->var = vfb_default;
	info->fix = vfb_fix;
	snprintf(info->fix.id, sizeof(info->fix.id), KX_GFB_ID_PREFIX "%d", pdev->id);
	info->flags = FBINFO_DEFAULT;
	info->pseudo_palette = par->pseudo_palette;

	ret = fb_alloc_cmap(&info->cmap, 256, 0);
	if (ret)
		goto out_release;
	ret = register_framebuffer(info);
	if (ret)
		goto out_cmap;

	platform_set_drvdata(pdev, info);
	mutex_lock(&kx_gfb_lock);
	kx_gfb_fbs[par->index] = info;
	mutex_unlock(&kx_gfb_lock);
	pr_info("KX_GFB : Init fb%d \n", info->node);
	return 0;

out_cmap:
	fb_dealloc_cmap(&info->cmap);
out_release:
	framebuffer_release(info);
	return ret;
}

static int vfb_remove(struct platform_device *pdev)
{
	struct fb_info *info = platform_get_drvdata(pdev);
	struct kx_gfb_par *par;
	struct kx_gfb_frame *frame;

	if (!info)
		return 0;
	par = info->par;
	mutex_lock(&kx_gfb_lock);
	kx_gfb_fbs[par->index] = NULL;
	frame = par->frame;
	par->frame = NULL;
	mutex_unlock(&kx_gfb_lock);

	unregister_framebuffer(info);
	fb_dealloc_cmap(&info->cmap);
	framebuffer_release(info);
	kx_gfb_frame_put(frame); /* shared with other devices: freed by the last */
	return 0;
}

static void kx_gfb_free_shared_mem(void)
{
	free_pages((unsigned long)kx_gfb_shm, get_order(KX_GFB_SHARED_MEM_SIZE));
	kx_gfb_shm = NULL;
}

static int __init vfb_init(void)
{
	int i, ret;

	pr_info("KX_GFB : Korvex GPU Virtual frame buffer Driver v0.2\n");

	if (!kx_gfb_shm) {
		kx_gfb_shm = (void *)__get_free_pages(GFP_KERNEL | GFP_DMA,
						      get_order(KX_GFB_SHARED_MEM_SIZE));
		if (!kx_gfb_shm)
			return -ENXIO;
	}
	memset(kx_gfb_shm, 0, KX_GFB_SHARED_MEM_SIZE);
	put_unaligned_le32(KX_GFB_SHARED_MEM_MARK, kx_gfb_shm);
	kx_gfb_shm_info.pPhy = (u32)virt_to_phys(kx_gfb_shm);
	kx_gfb_shm_info.ByteSize = KX_GFB_SHARED_MEM_SIZE;
	pr_info("KX_GFB : DrvSharedMemory : pVirt(%p) pPhy(%x) (%d bytes)\n", kx_gfb_shm,
		kx_gfb_shm_info.pPhy, kx_gfb_shm_info.ByteSize);

	if (!vfb_enable) {
		kx_gfb_free_shared_mem();
		return -ENXIO;
	}

	for (i = 0; i < KX_GFB_DEVICES; i++) {
		struct platform_driver *drv = &kx_gfb_drivers[i];
		struct platform_device *pdev;

		snprintf(kx_gfb_names[i], sizeof(kx_gfb_names[i]), "kx_gfb_%d", i);
		drv->probe = vfb_probe;
		drv->remove = vfb_remove;
		drv->driver.name = kx_gfb_names[i];
		drv->driver.suppress_bind_attrs = true; /* devices go only with the module */
		ret = platform_driver_register(drv);
		if (ret) {
			pr_info("KX_GFB(%d) : Warning : Error while Register Device #2\n", i);
			continue;
		}
		kx_gfb_driver_ok[i] = true;

		pdev = platform_device_alloc(kx_gfb_names[i], i);
		ret = pdev ? platform_device_add(pdev) : -ENOMEM;
		if (ret) {
			platform_device_put(pdev);
			platform_driver_unregister(drv);
			kx_gfb_driver_ok[i] = false;
			pr_info("KX_GFB(%d) : Warning : Error while Register Device #1\n", i);
			continue;
		}
		kx_gfb_pdevs[i] = pdev;
	}
	return 0;
}

static void __exit vfb_exit(void)
{
	int i;

	for (i = 0; i < KX_GFB_DEVICES; i++) {
		if (kx_gfb_pdevs[i])
			platform_device_unregister(kx_gfb_pdevs[i]);
		if (kx_gfb_driver_ok[i])
			platform_driver_unregister(&kx_gfb_drivers[i]);
	}
	mutex_lock(&kx_gfb_lock);
	for (i = 0; i < KX_GFB_HISTORY_SIZE; i++)
		if (kx_gfb_history[i].in_use)
			kx_gfb_entry_free(&kx_gfb_history[i]);
	mutex_unlock(&kx_gfb_lock);
	kx_gfb_free_shared_mem();
}

module_init(vfb_init);
module_exit(vfb_exit);

MODULE_DESCRIPTION("Virtual frame buffers shared by the compositor and its clients");
MODULE_LICENSE("GPL");
MODULE_IMPORT_NS(DMA_BUF);

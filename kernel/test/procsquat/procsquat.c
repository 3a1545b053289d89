// SPDX-License-Identifier: GPL-2.0
/*
 * procsquat.c - test helper: holds an empty /proc entry of a given name, so
 * that a module which wants that name fails its load part-way.
 */
#include <linux/module.h>
#include <linux/proc_fs.h>

static char *name = "squat";
module_param(name, charp, 0);
MODULE_PARM_DESC(name, "name of the /proc entry to hold");

static const struct proc_ops procsquat_ops = {};

static int __init procsquat_init(void)
{
	return proc_create(name, 0400, NULL, &procsquat_ops) ? 0 : -EEXIST;
}

static void __exit procsquat_exit(void)
{
	remove_proc_entry(name, NULL);
}

module_init(procsquat_init);
module_exit(procsquat_exit);

MODULE_DESCRIPTION("Holds a /proc entry for the panel driver's load test");
MODULE_LICENSE("GPL");

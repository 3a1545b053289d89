#!/bin/busybox sh
# /init of the test virtual machine: loads what the checks need, runs each
# check program, watches the kernel log, reports on the second serial port
# (/dev/ttyS1) and powers the machine off. Every program is bounded.

/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t debugfs debugfs /sys/kernel/debug
mount -t tmpfs tmpfs /tmp

report=/dev/ttyS1
say() { echo "$*" > "$report"; }

seen=0
# Reports the kernel log lines since the last call that show a fault; a
# section a check announces as an expected warning is left out.
klog_check() {
	dmesg > /tmp/klog
	n=$(wc -l < /tmp/klog)
	bad=$(tail -n +$((seen + 1)) /tmp/klog | awk '
		/kxvm: expected warning begins/ { skip = 1 }
		/kxvm: expected warning ends/ { skip = 0; next }
		!skip && /BUG:|Oops|WARNING:|general protection|Call Trace|soft lockup|blocked for more than|circular locking|UBSAN|refcount_t:/' | head -3 | tr '\n' ' ')
	seen=$n
	if [ -n "$bad" ]; then
		say "not ok - $1: the kernel log shows a fault: $bad"
	else
		say "ok - $1: the kernel log shows no fault"
	fi
}

say "kxvm: start $(uname -r), $(nproc) CPUs"
for m in drm drm_shmem_helper vgem; do
	insmod /lib/modules/kx/$m.ko || say "not ok - loading $m"
done
klog_check "boot"

# run NAME PROGRAM ARGS...: at most 100 s each
run() {
	name=$1
	shift
	start=$(date +%s)
	timeout -s KILL 100 "$@" > "$report" 2>&1
	rc=$?
	say "kxvm: $name exit $rc after $(( $(date +%s) - start )) s"
	klog_check "$name"
}

run kx_gfb /bin/gfb_check /lib/modules/kx/kx_gfb.ko
run kx_crypto /bin/crypto_check /lib/modules/kx/kx_crypto.ko
run panelspi /bin/panel_check /lib/modules/kx/panelspi.ko /lib/modules/kx/procsquat.ko

echo "---- kernel log ----"
dmesg
say "kxvm: done"
sync
poweroff -f

#!/bin/sh
# Boots Debian's kernel under qemu (TCG: no KVM needed) with the test
# initramfs and checks what the machine reports.
# usage: run_vm.sh KERNEL INITRAMFS WORKDIR
# Fails unless every check program ran to its end with all checks passed and
# the kernel log showed no fault. The machine is given at most 170 s.
# fbcon=map:9 keeps the frame-buffer console off the kx_gfb devices, which
# have no drawing operations (the machine has no display of its own).
set -u
kernel=$1 initrd=$2 work=$3
mkdir -p "$work"
console=$work/console.log
report=$work/report.log
rm -f "$console" "$report"

start=$(date +%s)
timeout -k 5 170 qemu-system-x86_64 -machine q35 -accel tcg -m 256 -smp 2 \
	-nodefaults -display none -no-reboot -no-user-config \
	-kernel "$kernel" -initrd "$initrd" \
	-append "console=ttyS0 quiet panic=-1 oops=panic fbcon=map:9 hugepages=4" \
	-serial "file:$console" -serial "file:$report"
qemu=$?
echo "kxvm: the machine ran $(( $(date +%s) - start )) s (qemu status $qemu)"

fail() {
	echo "FAILED: $*"
	echo "---- console (last 60 lines) ----"
	tail -n 60 "$console" 2>/dev/null
	exit 1
}

[ -s "$report" ] || fail "no report from the machine"
cat "$report"
grep -q '^kxvm: done' "$report" || fail "the machine did not finish its checks"
grep -q '^not ok' "$report" && fail "$(grep -c '^not ok' "$report") check(s) failed"
for name in kx_gfb kx_crypto panelspi; do
	grep -q "^kxvm: $name exit 0 " "$report" || fail "$name's checks did not end well"
done
echo "kxvm: $(grep -c '^ok' "$report") checks passed"
exit 0

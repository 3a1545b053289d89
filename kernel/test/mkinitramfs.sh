#!/bin/sh
# Builds the test machine's initramfs.
# usage: mkinitramfs.sh OUT RELEASE INIT MODULE_DIR PROGRAM...
# It holds busybox, INIT as /init, every *.ko under MODULE_DIR, the kernel's
# own vgem DMA-buffer driver (with the modules it needs) from RELEASE, and the
# programs in /bin.
set -eu
out=$1 release=$2 init=$3 kodir=$4
shift 4
root=$out.d
rm -rf "$root"
mkdir -p "$root/bin" "$root/lib/modules/kx" "$root/proc" "$root/sys" "$root/dev" "$root/tmp"
cp /bin/busybox "$root/bin/busybox"
cp "$init" "$root/init"
chmod 755 "$root/init"
find "$kodir" -name '*.ko' -exec cp {} "$root/lib/modules/kx/" \;
for m in drm.ko drm_shmem_helper.ko vgem/vgem.ko; do
	cp "/lib/modules/$release/kernel/drivers/gpu/drm/$m" "$root/lib/modules/kx/"
done
for p in "$@"; do
	cp "$p" "$root/bin/"
done
(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) | gzip -1 > "$out.tmp"
mv "$out.tmp" "$out"
rm -rf "$root"

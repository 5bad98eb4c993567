#!/usr/bin/env bash
# Makes the guest for the real-driver tests, once, in the folder given:
#   guest-image.sh CACHE_DIR
# - Debian's own kernel, fetched with `apt-get download` (nothing is installed
#   on the host), its vmlinuz and the few modules the guest needs;
# - a busybox initramfs whose init mounts the host's / read-only over
#   virtio-9p under a tmpfs overlay and runs the script named on the kernel
#   command line in a chroot there.
# Prints the paths of the kernel and the initramfs. Later runs reuse them.
set -euo pipefail
cache=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$cache"
cd "$cache"

# The kernel that Debian's linux-image-amd64 stands for today.
package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ { print $2; exit }')
if [[ -z $package ]]; then
  [[ $(id -u) -eq 0 ]] && apt-get update -qq
  package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ { print $2; exit }')
fi
[[ -n $package ]] || { echo "guest-image: apt knows no linux-image-amd64 (apt-get update?)" >&2; exit 1; }

image=$cache/$package
if [[ ! -s $image/initramfs.cpio.gz || $here/init -nt $image/initramfs.cpio.gz || $0 -nt $image/initramfs.cpio.gz ]]; then
  rm -rf "$image" "$cache"/unpacked
  # Up to Debian 13 the kernel package holds the kernel and its modules;
  # from Debian 14 on it is a small package that depends on two of the same
  # version, linux-binary-* (the kernel) and linux-modules-* (the modules).
  parts() { echo "$package"; apt-cache depends "$package" 2>/dev/null | awk '/Depends: linux-(binary|modules)-[0-9]/ { print $2 }'; }
  have() { local p; for p in $(parts); do ls "$cache/${p}"_*.deb >/dev/null 2>&1 || return 1; done; }
  if ! have; then
    # apt-get download writes into the working folder; as root it warns that
    # the download is not sandboxed, which is harmless here. Package lists
    # that have gone stale name a file the archive no longer has: as root,
    # they are brought up to date once and the download tried again.
    download() { (cd "$cache" && apt-get download $(parts) 2>&1 | grep -v "unsandboxed" >&2) || true; }
    download
    if ! have && [[ $(id -u) -eq 0 ]]; then
      apt-get update -qq
      package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ { print $2; exit }')
      image=$cache/$package
      download
    fi
  fi
  have || { echo "guest-image: apt-get download $(parts | xargs) failed" >&2; exit 1; }

  mkdir -p "$cache/unpacked" "$image"
  for p in $(parts); do dpkg-deb -x "$(ls "$cache/${p}"_*.deb | head -n1)" "$cache/unpacked"; done
  # The kernel is /boot/vmlinuz-VERSION up to Debian 13; Debian 14's
  # linux-binary-* has it as /usr/lib/modules/VERSION/vmlinuz.
  kernel=
  for file in "$cache"/unpacked/boot/vmlinuz-* "$cache"/unpacked/usr/lib/modules/*/vmlinuz; do
    [[ -f $file ]] && { kernel=$file; break; }
  done
  [[ -n $kernel ]] || { echo "guest-image: $(parts | xargs) hold no vmlinuz" >&2; exit 1; }
  cp "$kernel" "$image/vmlinuz"
  # Debian 12's kernel package has its modules in /lib/modules, Debian 13's in
  # /usr/lib/modules.
  modules=
  for dir in "$cache"/unpacked/lib/modules/* "$cache"/unpacked/usr/lib/modules/*; do
    [[ -d $dir ]] && { modules=$dir; break; }
  done
  [[ -n $modules ]] || { echo "guest-image: $package has no lib/modules" >&2; exit 1; }

  # The modules and, before each, what it depends on (from the module's own
  # "depends=" entry; the package has no modules.dep). Debian 13 ships them
  # compressed (.ko.xz); busybox's insmod hands the file to the kernel as it
  # is, so each goes into the initramfs unpacked.
  root=$cache/initramfs
  rm -rf "$root"
  mkdir -p "$root"/{bin,lib/modules,proc,sys,dev,host,rw,newroot}
  order=()
  unpack() {
    command -v "$1" >/dev/null || { echo "guest-image: $1 is missing, needed to unpack $(basename "$2")" >&2; exit 1; }
    "$1" -dc "$2"
  }
  add_module() {
    local name=$1 file= alias suffix dep
    for done in "${order[@]}"; do [[ $done == "$name" ]] && return 0; done
    for alias in "$name" "${name//_/-}" "${name//-/_}"; do
      for suffix in .ko .ko.xz .ko.zst .ko.gz; do
        file=$(find "$modules" -name "$alias$suffix" | head -n1)
        [[ -n $file ]] && break 2
      done
    done
    if [[ -z $file ]]; then
      # Built into this kernel: nothing to load. Debian 14's packages list
      # no built-ins (no modules.builtin): a module that is not there is
      # taken as built in, and the guest's init fails loudly if it is not.
      if [[ ! -f $modules/modules.builtin ]]; then
        echo "guest-image: $name: no module file and no list of built-ins in $(parts | xargs); taken as built in" >&2
        return 0
      fi
      grep -qE "/(${name}|${name//_/-}|${name//-/_})\.ko$" "$modules/modules.builtin" && return 0
      echo "guest-image: no module $name in $package" >&2; exit 1
    fi
    case $file in
      *.ko) cp "$file" "$root/lib/modules/$name.ko" ;;
      *.xz) unpack xz "$file" >"$root/lib/modules/$name.ko" ;;
      *.zst) unpack zstd "$file" >"$root/lib/modules/$name.ko" ;;
      *.gz) unpack gzip "$file" >"$root/lib/modules/$name.ko" ;;
    esac
    for dep in $(grep -a -o 'depends=[a-z0-9_,-]*' "$root/lib/modules/$name.ko" | head -n1 | cut -d= -f2 | tr ',' ' '); do
      add_module "$dep"
    done
    order+=("$name")
  }
  # 9p over virtio for the host's files, overlay for a writable root, the
  # xHCI controller and the FTDI driver for QEMU's USB adapter; USB/IP's host
  # controller (vhci-hcd) and the CH340, PL2303, CP210x and CDC-ACM drivers
  # for the emulated adapters.
  for m in virtio_pci 9pnet_virtio 9p overlay xhci_pci usbserial ftdi_sio \
           vhci_hcd ch341 pl2303 cp210x cdc_acm; do add_module "$m"; done
  printf '%s\n' "${order[@]}" >"$root/modules.load"
  # Loaded by the guest's script when it needs them (modules.later, in the
  # order they load): the kernel's own USB device side, dummy_hcd and the
  # gadget serial function. The guest has no modprobe, so the ACM function
  # that g_serial asks for goes in by hand before it.
  booted=${#order[@]}
  for m in dummy_hcd usb_f_acm g_serial; do add_module "$m"; done
  printf '%s\n' "${order[@]:$booted}" >"$root/modules.later"

  cp /bin/busybox "$root/bin/busybox"
  cp "$here/init" "$root/init"
  chmod 755 "$root/init"
  (cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$image/initramfs.cpio.gz.new"
  mv "$image/initramfs.cpio.gz.new" "$image/initramfs.cpio.gz"
  rm -rf "$root" "$cache/unpacked"
fi
echo "$image/vmlinuz"
echo "$image/initramfs.cpio.gz"

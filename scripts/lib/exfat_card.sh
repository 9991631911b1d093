# Shell helpers for a real exFAT card, as the tests' card fixture makes one:
# an image file made with mkfs.exfat, attached to a loop device and mounted
# with the FUSE driver. Source it; it starts nothing by itself.
#
#   exfat_card_mount IMAGE MOUNT_POINT [SIZE]
#                     makes IMAGE (default 128M), attaches and mounts it on
#                     MOUNT_POINT; returns 1, with exfat_card_why saying which
#                     need is missing, when no such card can be made here
#   exfat_card_release
#                     unmounts and detaches the card (safe to call again, and
#                     from a trap on any way out)

exfat_card_loop=""
exfat_card_mount_point=""
exfat_card_why=""

exfat_card_mount() {
  local image=$1 mount_point=$2 size=${3:-128M} tool
  if [ "$(id -u)" -ne 0 ]; then
    exfat_card_why="an exFAT card needs root (to attach a loop device and mount it)"
    return 1
  fi
  if ! { : <>/dev/fuse; } 2>/dev/null; then
    exfat_card_why="an exFAT card needs /dev/fuse, which is missing or cannot be opened"
    return 1
  fi
  for tool in mkfs.exfat mount.exfat-fuse losetup; do
    if ! command -v "$tool" >/dev/null; then
      exfat_card_why="an exFAT card needs $tool (scripts/setup installs exfatprogs, exfat-fuse)"
      return 1
    fi
  done
  if ! losetup -f >/dev/null 2>&1; then
    exfat_card_why="an exFAT card needs a free loop device, and none is left"
    return 1
  fi
  mkdir -p "$mount_point"
  if ! truncate -s "$size" "$image" || ! mkfs.exfat "$image" >/dev/null 2>&1; then
    exfat_card_why="mkfs.exfat could not make the card image"
    return 1
  fi
  # Another process may take the free device between the look and the
  # attach; then this attach fails and says so.
  if ! exfat_card_loop=$(losetup -f --show "$image" 2>/dev/null); then
    exfat_card_loop=""
    exfat_card_why="the card image could not be attached to a loop device"
    return 1
  fi
  if ! mount.exfat-fuse "$exfat_card_loop" "$mount_point" >/dev/null 2>&1; then
    exfat_card_release
    exfat_card_why="the card image could not be mounted with mount.exfat-fuse"
    return 1
  fi
  exfat_card_mount_point=$mount_point
}

exfat_card_release() {
  if [ -n "$exfat_card_mount_point" ]; then
    # A lazy unmount lets go of a card that a leftover process still holds.
    umount "$exfat_card_mount_point" 2>/dev/null || umount -l "$exfat_card_mount_point" 2>/dev/null || true
    exfat_card_mount_point=""
  fi
  if [ -n "$exfat_card_loop" ]; then
    losetup -d "$exfat_card_loop" 2>/dev/null || true
    exfat_card_loop=""
  fi
}

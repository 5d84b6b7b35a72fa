#!/usr/bin/env bash
# Tries the README's commands on a fresh Debian 12, as a new machine has it: a minbase root made by
# debootstrap, with git, make and ca-certificates, entered with chroot as root and without LANG.
#
#   scripts/fresh-root.sh create ROOT            # debootstrap ROOT (needs the debootstrap package)
#   scripts/fresh-root.sh clone ROOT [REPO]      # REPO's branch (default: this one) into ROOT's /root/quillmoor,
#                                                # or the clone there reset to it
#   scripts/fresh-root.sh run ROOT COMMAND...    # COMMAND in ROOT's /root/quillmoor, e.g. make test
#
# `run` bind-mounts /proc, /sys, /dev and /dev/pts for the command and unmounts them afterwards.
set -euo pipefail

usage() {
  sed -n '5,8s/^# \{0,3\}//p' "$0" >&2
  exit 2
}
(($# >= 2)) || usage
what=$1 root=$(realpath -m "$2")
shift 2

mounted=()
unmount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
}
trap unmount_all EXIT
bind() {
  mkdir -p "$root$2"
  mount --bind "$1" "$root$2"
  mounted+=("$root$2")
}

# in_root COMMAND...: COMMAND inside the root with a new machine's environment (no LANG, no LC_*).
in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

case $what in
  create)
    [[ ! -e $root ]] || { echo "$root exists already" >&2; exit 1; }
    debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian
    bind /proc /proc
    bind /sys /sys
    bind /dev /dev
    bind /dev/pts /dev/pts
    in_root apt-get update -qq
    in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends git make ca-certificates
    # A host that reaches the registries through a TLS proxy trusts it with its own extra CAs; the
    # root needs them too for npm (apt fetches Debian's packages over plain HTTP, signed).
    if compgen -G "/usr/local/share/ca-certificates/*.crt" >/dev/null; then
      cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/"
      in_root update-ca-certificates >/dev/null
    fi
    ;;
  clone)
    # The host's git makes the clone: a worktree's .git points outside the root.
    repo=$(realpath "${1:-$(dirname "$0")/..}")
    branch=$(git -C "$repo" rev-parse --abbrev-ref HEAD)
    if [[ -d $root/root/quillmoor/.git ]]; then
      git -C "$root/root/quillmoor" fetch -q "$repo" "$branch"
      git -C "$root/root/quillmoor" reset -q --hard FETCH_HEAD
    else
      git clone -q --branch "$branch" "$repo" "$root/root/quillmoor"
    fi
    git -C "$root/root/quillmoor" log --oneline -1
    ;;
  run)
    (($#)) || usage
    bind /proc /proc
    bind /sys /sys
    bind /dev /dev
    bind /dev/pts /dev/pts
    in_root bash -c 'cd /root/quillmoor && exec "$@"' run "$@"
    ;;
  *) usage ;;
esac

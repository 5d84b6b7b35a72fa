#!/usr/bin/env bash
# Tries the README's commands on a fresh Debian 12, as a new machine has it: a minbase root made by
# debootstrap, with git, make and ca-certificates, entered as root without LANG.
#
#   scripts/fresh-root.sh create ROOT            # debootstrap ROOT (needs the debootstrap package)
#   scripts/fresh-root.sh clone ROOT [REPO]      # REPO's checked-out commit (default: this one) into
#                                                # ROOT's /root/quillmoor, or the clone there reset to it
#   scripts/fresh-root.sh run ROOT COMMAND...    # COMMAND in ROOT's /root/quillmoor, e.g. make test
#
# The Debian mirror is the one this machine's apt uses for bookworm; no address is kept here.
# `create` exits with 75 when the root could not be made for want of the mirror (debootstrap or the
# root's first apt-get failed), so a caller can tell that from a broken set-up.
# The root is entered in private mount and PID namespaces with pivot_root rather than chroot: a
# chroot may not make namespaces (`unshare -rn` in the tests), and processes of the machine stay
# out of the root's sight. Nothing is mounted on the machine itself; everything started in the root
# ends with the command.
set -euo pipefail

usage() {
  sed -n '5,8s/^# \{0,3\}//p' "$0" >&2
  exit 2
}
(($# >= 2)) || usage
what=$1 root=$(realpath -m "$2")
shift 2

# "URI SUITE" for each Debian bookworm entry (main) of this machine's apt sources, both formats.
debian_sources() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $f ]] || continue
    awk '$1 == "deb" {
           i = 2
           if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
           uri = $i; suite = $(i + 1); main = 0
           for (j = i + 2; j <= NF; j++) if ($j == "main") main = 1
           if (suite ~ /^bookworm/ && main) print uri, suite
         }' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] || continue
    awk 'function flush(   u, s, nu, ns, a, b) {
           if (deb && main && enabled) {
             nu = split(uris, u, " "); ns = split(suites, s, " ")
             for (a = 1; a <= nu; a++) for (b = 1; b <= ns; b++) if (s[b] ~ /^bookworm/) print u[a], s[b]
           }
           deb = main = 0; enabled = 1; uris = suites = ""
         }
         BEGIN { enabled = 1 }
         /^[ \t]*$/ { flush(); next }
         /^#/ { next }
         tolower($1) == "types:" { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
         tolower($1) == "uris:" { $1 = ""; uris = $0 }
         tolower($1) == "suites:" { $1 = ""; suites = $0 }
         tolower($1) == "components:" { for (i = 2; i <= NF; i++) if ($i == "main") main = 1 }
         tolower($1) == "enabled:" { enabled = (tolower($2) != "no") }
         END { flush() }' "$f"
  done
}

# enter COMMAND...: COMMAND as PID 1's child in the root, with a new machine's environment (no LANG,
# no LC_*). The machine's npm registry, when it has npm, goes along as npm's own setting.
enter() {
  local registry=
  if command -v npm >/dev/null; then registry=$(npm config get registry 2>/dev/null || true); fi
  unshare --mount --pid --fork --propagation private /bin/bash -c '
    set -e
    root=$1 registry=$2
    shift 2
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --rbind /dev "$root/dev"
    mkdir -p "$root/.machine"
    cd "$root"
    pivot_root . .machine
    cd /
    umount -l /.machine
    rmdir /.machine
    set +e
    # bash stays PID 1 so the orphans of the tests are reaped.
    /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" ${registry:+npm_config_registry="$registry"} \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
    exit $?
  ' enter "$root" "$registry" "$@"
}

case $what in
  create)
    [[ ! -e $root ]] || { echo "$root exists already" >&2; exit 1; }
    mapfile -t sources < <(debian_sources)
    mirror=
    for s in "${sources[@]}"; do
      [[ ${s#* } == bookworm ]] && { mirror=${s% *}; break; }
    done
    [[ -n $mirror ]] || { echo "fresh-root: this machine's apt sources name no Debian bookworm mirror" >&2; exit 75; }
    debootstrap --variant=minbase bookworm "$root" "$mirror" || { echo "fresh-root: debootstrap failed" >&2; exit 75; }
    # The updates and security suites this machine has, as a new installation has them.
    printf 'deb %s %s main\n' $(printf '%s\n' "${sources[@]}" | sort -u) >"$root/etc/apt/sources.list"
    enter apt-get update -qq || { echo "fresh-root: apt-get update failed in the root" >&2; exit 75; }
    enter env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      git make ca-certificates || { echo "fresh-root: apt-get install failed in the root" >&2; exit 75; }
    # A machine that reaches the registries through a TLS proxy trusts it with its own extra CAs; the
    # root needs them too for npm (apt fetches Debian's packages over plain HTTP, signed).
    if compgen -G "/usr/local/share/ca-certificates/*.crt" >/dev/null; then
      mkdir -p "$root/usr/local/share/ca-certificates"
      cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/"
      enter update-ca-certificates >/dev/null
    fi
    ;;
  clone)
    # The machine's git makes the clone: a worktree's .git points outside the root.
    repo=$(realpath "${1:-$(dirname "$0")/..}")
    commit=$(git -C "$repo" rev-parse HEAD)
    if [[ -d $root/root/quillmoor/.git ]]; then
      git -C "$root/root/quillmoor" fetch -q "$repo" "$commit"
    else
      git clone -q --no-checkout "$repo" "$root/root/quillmoor"
    fi
    git -C "$root/root/quillmoor" checkout -q --detach "$commit"
    git -C "$root/root/quillmoor" reset -q --hard "$commit"
    git -C "$root/root/quillmoor" log --oneline -1
    ;;
  run)
    (($#)) || usage
    enter bash -c 'cd /root/quillmoor && exec "$@"' run "$@"
    ;;
  *) usage ;;
esac

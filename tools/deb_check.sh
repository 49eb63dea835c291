#!/usr/bin/env bash
# Installs the Debian packages of tools/deb.sh on a Debian bookworm made for
# the check (a debootstrap chroot, no compiler), runs the README's first
# Octave and Python examples there as a user, removes the packages and
# shows that nothing of them is left:
#   bash tools/deb_check.sh [CHROOT]
# CHROOT (default build/deb-check/root) is made with debootstrap from
# $EARSTAGE_DEBIAN_MIRROR (default http://deb.debian.org/debian) when it does
# not exist, and kept for the next check. Needs root, debootstrap and the
# network (apt-get fetches Octave, numpy and what they need). Each step's
# output goes to build/deb-check/logs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${EARSTAGE_BUILD_DIR:-$root/build}"
check="$build/deb-check"
target="$(mkdir -p "${1:-$check/root}" && cd "${1:-$check/root}" && pwd)"
logs="$check/logs"
mkdir -p "$logs"

source "$root/tools/logged.sh"
step() {  # step NAME COMMAND...: COMMAND with its output in logs/NAME.log
  local name="$1"
  shift
  echo "deb-check: $name"
  logged deb-check "$logs/$name.log" "$@"
}
in_root() { chroot "$target" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
as_user() {
  chroot --userspec=listener:listener "$target" env -i PATH=/usr/bin:/bin HOME=/home/listener \
    LANG=C.UTF-8 sh -c "cd /home/listener && $1"
}
# The files of the system, but for what apt, dpkg and the logs keep for
# themselves.
files() {
  (cd "$target" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./tmp -o -path ./var/log \
     -o -path ./var/cache -o -path ./var/lib/apt -o -path ./var/lib/dpkg \) -prune -o -print | LC_ALL=C sort)
}

debs=("$build"/deb/octave-earstage_*.deb "$build"/deb/python3-earstage_*.deb "$build"/deb/earstage-doc_*.deb)
for deb in "${debs[@]}"; do
  [[ -f "$deb" ]] || { echo "deb-check: no $deb; run bash tools/deb.sh first" >&2; exit 1; }
done

if [[ ! -x "$target/usr/bin/apt-get" ]]; then
  step debootstrap debootstrap --variant=minbase bookworm "$target" \
    "${EARSTAGE_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
fi
cp /etc/resolv.conf "$target/etc/resolv.conf"
mountpoint -q "$target/proc" || mount -t proc proc "$target/proc"
trap 'umount "$target/proc" 2>/dev/null || true' EXIT
in_root sh -c 'id listener >/dev/null 2>&1 || useradd -m listener'
rm -rf "$target/tmp/debs" && mkdir -p "$target/tmp/debs" && cp "${debs[@]}" "$target/tmp/debs/"
step apt-update in_root apt-get update

# The first install brings what the packages need; without them again the
# system is the one to compare with.
step install-dependencies in_root sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y /tmp/debs/*.deb'
step remove-first in_root apt-get purge -y octave-earstage python3-earstage earstage-doc
files > "$check/files-before.txt"
if in_root sh -c 'command -v cc || command -v c++ || command -v gcc || command -v g++'; then
  echo "deb-check: the system has a compiler" >&2
  exit 1
fi

step install in_root sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y /tmp/debs/*.deb'
# The README's first examples: Octave's with the package loaded, Python's as
# it is, and the command.
readme="$(cat "$root/README.md")"
octave_example="$(awk '/^```octave$/ {on = 1; next} /^```$/ && on {exit} on' <<<"$readme" |
  sed 's/^addpath[^;]*;/pkg load earstage;/')"
python_example="$(awk '/^```python$/ {on = 1; next} /^```$/ && on {exit} on' <<<"$readme")"
printf '%s\n' "$octave_example" 'disp (size (c))' > "$target/home/listener/readme.m"
printf '%s\n' "$python_example" 'print(c.shape, y.shape, earstage.__file__)' > "$target/home/listener/readme.py"
chmod a+r "$target"/home/listener/readme.*
step octave-example as_user 'octave-cli --no-init-file --quiet readme.m'
step python-example as_user 'python3 readme.py'
step command as_user 'earstage --version && earstage corpus --help'
step phasorbank as_user 'python3 -c "import earstage; print(earstage.phasorbank(20000, 100, 8000, 4)[2])"'
echo "Octave: $(grep -v execution_exception "$logs/octave-example.log" | tail -n 1)"
echo "Python: $(tail -n 1 "$logs/python-example.log")"
echo "earstage: $(head -n 2 "$logs/command.log" | tr '\n' ' ')"
rm -f "$target"/home/listener/readme.*

step remove in_root apt-get purge -y octave-earstage python3-earstage earstage-doc
files > "$check/files-after.txt"
if ! diff "$check/files-before.txt" "$check/files-after.txt" > "$check/files-left.txt"; then
  echo "deb-check: the removal left files (a > line) or took some (<):" >&2
  head -n 20 "$check/files-left.txt" >&2
  exit 1
fi
echo "deb-check: installed, ran and removed; nothing is left ($(wc -l <"$check/files-after.txt") paths as before)"

#!/usr/bin/env bash
# Builds the project's binary Debian packages from this tree, offline, into
# build/deb (or $EARSTAGE_BUILD_DIR/deb):
#   octave-earstage_VERSION_ARCH.deb   the native and MEX Octave modules, their
#       help, phasorbank, the JSON and result readers and the demo, as an
#       Octave package of the system ("pkg load earstage");
#   python3-earstage_VERSION_ARCH.deb  the Python package for Debian's python3
#       and the earstage command;
#   earstage-doc_VERSION_all.deb       the README, the guides and the examples.
#   bash tools/deb.sh
# Install them with  apt-get install ./build/deb/*.deb  (no compiler needed).
# It first installs what the build needs that is missing (tools/setup.sh deb).
# Each step's output goes to a log in build/deb/logs; a failure prints its
# tail. The Octave modules are those of the Octave package (tools/package.sh,
# built by its Makefile as pkg install builds them), the Python package is
# pip's wheel of this tree.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${EARSTAGE_BUILD_DIR:-$root/build}/deb"
version="$(head -n 1 "$root/VERSION")"
jobs="${EARSTAGE_JOBS:-$(nproc)}"
work="$out/work"
logs="$out/logs"
bash "$root/tools/setup.sh" deb
rm -rf "$work" "$out"/*.deb
mkdir -p "$work" "$logs"

source "$root/tools/logged.sh"
step() {  # step NAME COMMAND...: COMMAND with its output in logs/NAME.log
  local name="$1"
  shift
  logged deb "$logs/$name.log" "$@"
}

multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
# The source side that dpkg-shlibdeps and dpkg-gencontrol read.
src="$work/source"
mkdir -p "$src/debian"
cp "$root/package/deb/control" "$src/debian/control"
{
  echo "earstage ($version) unstable; urgency=medium"
  echo
  echo "  * Version $version of earstage."
  echo
  echo " -- $(sed -n 's/^Maintainer: //p' "$root/package/deb/control")  $(date -R -u -d "@$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)")"
} > "$src/debian/changelog"

# Files of a package: directories 0755, files 0644 unless given a mode.
stage_file() {  # stage_file MODE FILE... DEST_DIR
  local mode="$1" dest="${*: -1}"
  mkdir -p "$dest"
  install -m "$mode" "${@:2:$#-2}" "$dest"
}
package_docs() {  # package_docs STAGE PACKAGE: copyright and changelog
  local doc="$1/usr/share/doc/$2"
  stage_file 0644 "$root/package/deb/copyright" "$doc"
  gzip -9n -c "$src/debian/changelog" > "$doc/changelog.gz"
  chmod 0644 "$doc/changelog.gz"
}
strip_binaries() {  # as Debian's dh_strip does: symbols out, code untouched
  find "$1" -type f \( -name '*.so' -o -name '*.oct' -o -name '*.mex' \) \
    -exec strip --strip-unneeded --remove-section=.comment --remove-section=.note {} +
}
build_deb() {  # build_deb STAGE PACKAGE
  local stage="$1" package="$2" objects
  mkdir -p "$stage/DEBIAN"
  mapfile -t objects < <(find "$stage" -type f \( -name '*.so' -o -name '*.oct' -o -name '*.mex' \))
  if ((${#objects[@]} > 0)); then
    # Each package's private libearstage_threads.so lies beside what loads
    # it; Octave's own libraries are in Octave's folder.
    (cd "$src" && dpkg-shlibdeps -T"debian/$package.substvars" -l"$(dirname "${objects[0]}")" \
       -l"/usr/lib/$multiarch/octave/$octave_version" --ignore-missing-info "${objects[@]}") || return
  fi
  (cd "$src" && dpkg-gencontrol -p"$package" -P"$stage" -T"debian/$package.substvars") || return
  (cd "$stage" && find usr -type f -exec md5sum {} + | LC_ALL=C sort -k 2 > DEBIAN/md5sums) || return
  dpkg-deb --root-owner-group -Zxz --build "$stage" "$out"
}

# Octave: the package archive, built as pkg install builds it, laid out as
# Debian's octave-* packages are: the package's description under
# /usr/share/octave/packages (whose change makes Octave rebuild its list of
# packages), everything that runs in its architecture folder, help files
# beside their modules so that the .oct (before .mex, before .m) runs.
step octave-archive bash "$root/tools/package.sh" "$work"
tar -C "$work" -xzf "$work/earstage-$version.tar.gz"
step octave-modules make -C "$work/earstage/src" -j "$jobs"
read -r octave_arch octave_version < <(octave-cli --no-init-file --no-window-system --quiet --eval \
  'printf ("%s-%s %s\n", __octave_config_info__ ("canonical_host_type"), __octave_config_info__ ("api_version"), version ())' 2>/dev/null)
stage="$work/octave-earstage"
packinfo="$stage/usr/share/octave/packages/earstage-$version/packinfo"
archdir="$stage/usr/lib/$multiarch/octave/packages/earstage-$version/$octave_arch"
stage_file 0644 "$work/earstage/DESCRIPTION" "$work/earstage/INDEX" "$packinfo"
inst="$work/earstage/inst"
for file in "$inst"/*; do
  name="$(basename "$file")"
  case "$name" in
    *.m) [[ -e "$inst/${name%.m}.oct" || -e "$inst/${name%.m}.mex" ]] || {
           stage_file 0644 "$file" "${packinfo%/packinfo}"; continue; } ;;
  esac
  stage_file 0644 "$file" "$archdir"
done
strip_binaries "$stage"
package_docs "$stage" octave-earstage
step octave-deb build_deb "$stage" octave-earstage

# Python: pip's wheel of this tree for Debian's python3, unpacked where
# Debian's python3 packages live, and the command of its entry point.
step python-wheel env EARSTAGE_PIP_BUILD="$work/pip" PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 /usr/bin/python3 -m pip wheel \
  --no-build-isolation --no-deps -w "$work/wheel" "$root"
stage="$work/python3-earstage"
site="$stage/usr/lib/python3/dist-packages"
mkdir -p "$site"
(cd "$site" && /usr/bin/python3 -m zipfile -e "$work"/wheel/earstage-"$version"-*.whl .)
# (The licence is the package's copyright file.)
rm -f "$site"/earstage-"$version".dist-info/{RECORD,LICENSE}
find "$site" -type d -exec chmod 0755 {} + && find "$site" -type f -exec chmod 0644 {} +
mkdir -p "$stage/usr/bin"
cat > "$stage/usr/bin/earstage" <<'SCRIPT'
#!/usr/bin/python3
import sys

from earstage.__main__ import main

sys.exit(main())
SCRIPT
chmod 0755 "$stage/usr/bin/earstage"
mkdir -p "$stage/usr/share/man/man1"
sed "s/@VERSION@/$version/" "$root/package/deb/earstage.1" | gzip -9n > "$stage/usr/share/man/man1/earstage.1.gz"
# Python's byte code: compiled after the install and taken away before the
# removal, as for every python3 package of Debian.
mkdir -p "$stage/DEBIAN"
printf '#!/bin/sh\nset -e\nif command -v py3compile >/dev/null 2>&1; then\n\tpy3compile -p python3-earstage\nfi\n' \
  > "$stage/DEBIAN/postinst"
printf '#!/bin/sh\nset -e\nif command -v py3clean >/dev/null 2>&1; then\n\tpy3clean -p python3-earstage\nelse\n\tfind /usr/lib/python3/dist-packages/earstage -name __pycache__ -type d -exec rm -rf {} +\nfi\n' \
  > "$stage/DEBIAN/prerm"
chmod 0755 "$stage/DEBIAN/postinst" "$stage/DEBIAN/prerm"
strip_binaries "$stage"
package_docs "$stage" python3-earstage
step python-deb build_deb "$stage" python3-earstage

# The documentation and the examples.
stage="$work/earstage-doc"
doc="$stage/usr/share/doc/earstage-doc"
stage_file 0644 "$root/README.md" "$doc"
stage_file 0644 "$root"/docs/*.md "$root"/docs/*.png "$root"/docs/*.txt "$doc/docs"
stage_file 0644 "$root"/examples/* "$doc/examples"
package_docs "$stage" earstage-doc
step doc-deb build_deb "$stage" earstage-doc

ls "$out"/*.deb

#!/usr/bin/env bash
# The .deb as a user gets it: unpacked with dpkg -x into a temporary root,
# every file in its place, the programs run from there (version, the
# quick-start form against a pseudo-terminal, the per-user home filled), the
# man pages name every option, and the desktop entry, metainfo and package
# pass their validators. Usage: tests/package/run.sh oxel_VERSION_ARCH.deb
set -uo pipefail
[ $# -eq 1 ] && [ -f "$1" ] || { echo "usage: $0 PACKAGE.deb" >&2; exit 2; }
deb="$(realpath "$1")"
src="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
root="$tmp/root"
failures=0

check() {   # check WHAT COMMAND...: one line per check, the command's output on failure
  local what="$1" out; shift
  if out="$("$@" 2>&1)"; then
    echo "package: ok   $what"
  else
    echo "package: FAIL $what"
    [ -n "$out" ] && printf '%s\n' "$out" | sed 's/^/    /'
    failures=$((failures + 1))
  fi
}

files_in_place() {
  local missing=0 f
  for f in usr/bin/oxel usr/bin/oxel-cli; do
    [ -x "$root/$f" ] || { echo "not an executable: $f"; missing=1; }
  done
  for f in usr/share/applications/oxel.desktop usr/share/metainfo/io.github.oxel.Oxel.metainfo.xml \
           usr/share/icons/hicolor/scalable/apps/oxel.svg \
           usr/share/man/man1/oxel.1.gz usr/share/man/man1/oxel-cli.1.gz \
           usr/share/doc/oxel/copyright usr/share/doc/oxel/changelog.gz usr/share/doc/oxel/README.md \
           usr/share/doc/oxel/command-line.md usr/share/doc/oxel/packaging.md; do
    [ -s "$root/$f" ] || { echo "missing: $f"; missing=1; }
  done
  # The home template: every file of home/ as it is in the sources.
  while IFS= read -r f; do
    cmp -s "$src/home/$f" "$root/usr/share/oxel/home/$f" || { echo "not the same: share/oxel/home/$f"; missing=1; }
  done < <(cd "$src/home" && find . -type f ! -name .keep | sed 's|^\./||')
  return $missing
}

control_fields() {
  local depends recommends
  depends="$(dpkg-deb -f "$deb" Depends)"
  recommends="$(dpkg-deb -f "$deb" Recommends)"
  echo "Depends: $depends"
  echo "Recommends: $recommends"
  for p in qt6-qpa-plugins libqt6widgets6 libc6 liblua5.2-0; do
    grep -qE "(^|, )$p( |,|$)" <<<"$depends" || return 1
  done
  grep -q xdg-utils <<<"$recommends" && grep -q openssh-client <<<"$recommends"
}

version_runs() {
  local want="Oxel $(dpkg-deb -f "$deb" Version)" got
  got="$(env -u OXEL_HOME -u XDG_DATA_HOME HOME="$tmp/versionhome" "$root/usr/bin/oxel-cli" --version)" || return 1
  [ "$got" = "$want" ] || { echo "printed \"$got\", wanted \"$want\""; return 1; }
  # Only a real start fills the home.
  [ ! -e "$tmp/versionhome" ] || { echo "--version wrote $(find "$tmp/versionhome")"; return 1; }
}

# The installed program fills the per-user home from the template.
home_filled() {
  local home="$tmp/user/.local/share/oxel"
  [ -f "$home/defcfg.ct" ] || { echo "no $home/defcfg.ct"; return 1; }
  diff -r "$root/usr/share/oxel/home" "$home"
}

# Every option of docs/command-line.md's table, in both pages.
man_pages_name_options() {
  local page opt text status=0
  local options
  options="$(grep -oE '^\| `-[-a-zA-Z]+' "$src/docs/command-line.md" | sed 's/^| `//' | sort -u)"
  [ -n "$options" ] || { echo "no options found in docs/command-line.md"; return 1; }
  for page in oxel oxel-cli; do
    text="$(zcat "$root/usr/share/man/man1/$page.1.gz" | sed 's/\\-/-/g')"
    for opt in $options; do
      grep -qE -- "(^|[^-a-zA-Z])$opt([^-a-zA-Z]|$)" <<<"$text" || { echo "$page.1 lacks $opt"; status=1; }
    done
    # man's own check of the roff, when man is there
    if command -v man >/dev/null; then
      local warn
      warn="$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l \
              "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)"
      [ -z "$warn" ] || { echo "$page.1: $warn"; status=1; }
    fi
  done
  return $status
}

lintian_clean() {
  lintian --fail-on error --suppress-tags-from-file /dev/null "$deb"
}

mkdir -p "$tmp/user"
check "dpkg -x unpacks the package" dpkg -x "$deb" "$root"
check "every file in its place" files_in_place
check "Depends and Recommends" control_fields
check "oxel-cli --version prints the package's version and writes nothing" version_runs
check "oxel-cli DEVICE -b 115200 against a pty: connects, both ways" \
  python3 "$src/tests/package/quickstart.py" "$root/usr/bin/oxel-cli" "$tmp/user"
check "the first start filled ~/.local/share/oxel from the template" home_filled
check "the man pages name every option" man_pages_name_options
check "desktop-file-validate accepts oxel.desktop" \
  desktop-file-validate "$root/usr/share/applications/oxel.desktop"
check "appstreamcli validate accepts the metainfo" \
  appstreamcli validate --no-net "$root/usr/share/metainfo/io.github.oxel.Oxel.metainfo.xml"
check "lintian --fail-on error" lintian_clean

if [ $failures -ne 0 ]; then
  echo "package: $failures check(s) failed for $(basename "$deb")"
  exit 1
fi
echo "package: $(basename "$deb") passed every check"

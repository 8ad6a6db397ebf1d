#!/usr/bin/env bash
# check_archives.sh SOURCE_DIR NATIVE_BUILD_DIR VERSION WIN32_BUILD_DIR
# Runs scripts/dist on the built modules into a folder of its own and checks
# the two archives: named with the version and the architecture, holding
# exactly the modules, README.txt, LICENSE, CHANGELOG.md and the guide as
# Markdown and HTML with every picture; the libraries built for the
# architecture the name says; the licence the source's; README.txt telling
# the 32-bit host and its modules folder, or the glibc the packed libraries
# need; the HTML guide naming no build folder and showing only pictures that
# are in the archive. Without the win32 build (make build-win32) there is
# nothing to pack: the test is skipped (exit 77).
set -euo pipefail
source_dir=$(realpath "$1")
lv2dir=$(realpath "$2")/lv2
version=$3
win32=$4
status=0
fail() {
  echo "$*"
  status=1
}

if [ ! -f "$win32/Loopcatch.sep" ] || [ ! -f "$win32/Sifter.sep" ]; then
  echo "no win32 build in $win32: nothing to pack"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

KESTROW_WIN32_BUILD=$(realpath "$win32") KESTROW_LV2_DIR=$lv2dir KESTROW_DIST_DIR=$work/dist \
  bash "$source_dir/scripts/dist" >/dev/null

windows=kestrow-$version-win32
linux=kestrow-$version-linux-x86_64
made=$(cd "$work/dist" && ls | sort | tr "\n" " ")
[ "$made" = "$(printf "%s\n" "$windows.zip" "$linux.tar.gz" | sort | tr "\n" " ")" ] || fail "dist made: $made (expected $windows.zip $linux.tar.gz)"

mkdir "$work/win" "$work/linux"
unzip -q "$work/dist/$windows.zip" -d "$work/win"
tar -C "$work/linux" -xzf "$work/dist/$linux.tar.gz"

pictures=$(cd "$source_dir/docs" && ls guide/*.png)
common="CHANGELOG.md LICENSE README.txt guide.html guide.md $pictures"
# expect ROOT FOLDER FILES...: the files under ROOT/FOLDER are FILES, no more.
expect() {
  local root=$1 folder=$2
  shift 2
  local want have
  want=$(printf '%s\n' "$@" | sort)
  have=$(cd "$root/$folder" && find . -type f | sed 's|^\./||' | sort)
  [ "$want" = "$have" ] || fail "$folder holds:" $have "; expected:" $want
}
# shellcheck disable=SC2086
expect "$work/win" "$windows" $common Loopcatch.sep Sifter.sep
# shellcheck disable=SC2086
expect "$work/linux" "$linux" $common Loopcatch.lv2/Loopcatch.so Loopcatch.lv2/Loopcatch.ttl \
  Loopcatch.lv2/manifest.ttl Loopcatch.lv2/presets.ttl Sifter.lv2/Sifter.so Sifter.lv2/Sifter.ttl \
  Sifter.lv2/manifest.ttl Sifter.lv2/presets.ttl

for module in Loopcatch Sifter; do
  objdump -f "$work/win/$windows/$module.sep" | grep -q 'file format pei-i386' ||
    fail "$module.sep in the zip is not a 32-bit Windows library"
  objdump -f "$work/linux/$linux/$module.lv2/$module.so" | grep -q 'file format elf64-x86-64' ||
    fail "$module.so in the tarball is not an x86-64 library"
done

tr -d '\r' <"$work/win/$windows/LICENSE" | cmp -s - "$source_dir/LICENSE" || fail "the zip's LICENSE is not the source's"
cmp -s "$work/linux/$linux/LICENSE" "$source_dir/LICENSE" || fail "the tarball's LICENSE is not the source's"
grep -q 'MIT License' "$source_dir/LICENSE" || fail "LICENSE is not the MIT licence"

# README.txt, its lines folded into one.
readme() { tr -d '\r' <"$1" | tr '\n' ' ' | tr -s ' '; }
win_readme=$(readme "$work/win/$windows/README.txt")
for text in "32-bit SynthEdit" "modules folder" 'C:\Program Files (x86)\SynthEdit\modules' "$version" \
  "Loopcatch II v0.5.1 beta" "Sifter module V0.9 beta" LICENSE; do
  grep -Fq -- "$text" <<<"$win_readme" || fail "the zip's README.txt does not say '$text'"
done
glibc=$(objdump -T "$work/linux/$linux"/*.lv2/*.so | grep -o '(GLIBC_[0-9.]*)' | tr -d '()' |
  sed 's/^GLIBC_//' | sort -uV | tail -1)
linux_readme=$(readme "$work/linux/$linux/README.txt")
for text in "x86-64" "glibc $glibc or newer" "~/.lv2" "$version" "Loopcatch II v0.5.1 beta" \
  "Sifter module V0.9 beta" LICENSE; do
  grep -Fq -- "$text" <<<"$linux_readme" || fail "the tarball's README.txt does not say '$text'"
done

for root in "$work/win/$windows" "$work/linux/$linux"; do
  html=$root/guide.html
  grep -q '<h2[^>]*>Licence</h2>' "$html" || fail "$(basename "$root")/guide.html has no Licence section"
  ! grep -q 'build/' "$html" || fail "$(basename "$root")/guide.html names a build folder: $(grep -o '[^ >]*build/[^ <]*' "$html" | head -3)"
  shown=$(grep -o '<img src="[^"]*"' "$html" | sed 's/<img src="//; s/"$//')
  [ -n "$shown" ] || fail "$(basename "$root")/guide.html shows no picture"
  for picture in $shown; do
    [ -f "$root/$picture" ] || fail "$(basename "$root")/guide.html shows $picture, which is not in the archive"
  done
done
exit $status

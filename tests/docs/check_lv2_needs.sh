#!/usr/bin/env bash
# The guide's minimum glibc and C++ runtime for the LV2 plug-ins are the
# newest symbol versions the built libraries ask for (objdump -T).
set -euo pipefail
lv2dir=$1/lv2
guide=$2/docs/guide.md
status=0

newest() {
  objdump -T "$lv2dir"/*.lv2/*.so | grep -o "($1"'_[0-9.]*)' | tr -d '()' | sed "s/^$1_//" | sort -uV | tail -1
}
glibc=$(newest GLIBC)
glibcxx=$(newest GLIBCXX)
text=$(tr '\n' ' ' <"$guide" | tr -s ' ')
stated_glibc=$(grep -o 'glibc [0-9.]*[0-9] or newer' <<<"$text" | head -1 | awk '{print $2}')
stated_glibcxx=$(grep -o 'GLIBCXX_[0-9.]*[0-9]' <<<"$text" | head -1 | sed 's/^GLIBCXX_//')

[ -n "$glibc" ] && [ -n "$glibcxx" ] || { echo "no GLIBC or GLIBCXX versions in $lv2dir/*.lv2/*.so"; exit 1; }
if [ "$stated_glibc" != "$glibc" ]; then
  echo "the guide says glibc ${stated_glibc:-nothing}; the libraries need glibc $glibc"
  status=1
fi
if [ "$stated_glibcxx" != "$glibcxx" ]; then
  echo "the guide says GLIBCXX_${stated_glibcxx:-nothing}; the libraries need GLIBCXX_$glibcxx"
  status=1
fi
exit $status

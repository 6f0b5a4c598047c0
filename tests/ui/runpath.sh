#!/usr/bin/env bash
# The program's RUNPATH may only hold absolute or $ORIGIN-based directories: an empty
# or relative entry makes the loader search the current directory for libWinIo.so.
set -u
runpath=$(readelf -d "$1" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
[ -z "$runpath" ] && { echo "PASS: no RUNPATH"; exit 0; }
if [[ $runpath =~ (^|:)(:|$) ]]; then echo "FAIL: empty entry in '$runpath'"; exit 1; fi
IFS=: read -ra entries <<<"$runpath"
for entry in "${entries[@]}"; do
  case $entry in
    /* | '$ORIGIN' | '$ORIGIN/'*) ;;
    *) echo "FAIL: relative entry '$entry'"; exit 1 ;;
  esac
done
echo "PASS: RUNPATH $runpath"

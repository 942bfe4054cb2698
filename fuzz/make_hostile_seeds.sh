#!/usr/bin/env bash
# Hostile guest seeds: a folder holding itself and the root, a name with "/", a link
# where a folder follows, a 2^40 size claim, an extent past the volume (ext); a stream
# named "/../../pwnstream" and a file beginning like an Interix link (NTFS).
set -euo pipefail
out=${1:?folder}
w=$(mktemp -d)
mkdir -p "$w/c/sub" "$w/c/ddddd-dir"
echo inner > "$w/c/sub/f1.txt"; echo outer > "$w/c/sub_f1.txt"
ln -s /tmp "$w/c/ddddd"
head -c 3000 /dev/zero | tr '\0' h > "$w/c/huge.bin"
head -c 2048 /dev/zero | tr '\0' p > "$w/c/past.bin"
truncate -s 256K "$w/e.img"
mkfs.ext4 -q -F -b 1024 -N 32 -O ^has_journal,^resize_inode -d "$w/c" "$w/e.img"
for r in "link /sub /sub/again" "link / /sub/top" "sif /huge.bin size 1099511627776" "sif /past.bin block[5] 4000000"; do
  debugfs -w -R "$r" "$w/e.img" 2>/dev/null
done
python3 - "$w/e.img" <<'PY'
import sys
p=sys.argv[1]; d=bytearray(open(p,'rb').read())
i=d.find(b'sub_f1.txt'); d[i:i+10]=b'sub/f1.txt'
open(p,'wb').write(d)
PY
cp "$w/e.img" "$out/hostile-ext"
truncate -s 2M "$w/n.img"
mkntfs -F -Q -q "$w/n.img" 2>/dev/null
echo hi > "$w/small"; printf 'IntxLNK\1/\0e\0t\0c\0' > "$w/intx"
ntfscp -q -N zzzzzzzzzzzzzzzz "$w/n.img" "$w/small" /s.txt
ntfscp -q "$w/n.img" "$w/intx" /intx.txt
python3 - "$w/n.img" <<'PY'
import sys
p=sys.argv[1]; d=bytearray(open(p,'rb').read())
z='z'*16; t='/../../pwnstream'
src=z.encode('utf-16-le'); dst=t.encode('utf-16-le')
i=d.find(src)
while i>=0:
    d[i:i+len(src)]=dst; i=d.find(src,i+1)
open(p,'wb').write(d)
PY
cp "$w/n.img" "$out/hostile-ntfs"
rm -rf "$w"

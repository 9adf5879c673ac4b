#!/usr/bin/env bash
# Writes a large sample backup (one messaging account: 3,000 chats, 1,000,000
# messages, the largest chat 200,000; pictures and voice notes in the first 20
# chats) into the default iTunes backup root, so the program lists it on its
# backups page.
#
# Usage: scripts/make-sample-backup.sh [--kind 1|2|3] [--chats N] [--messages N]
#                                      [--largest N] [--media-chats N] [--contact-db]
#                                      [--root FOLDER]
#        scripts/make-sample-backup.sh --phone [--small] [--kind 1|2] [--root FOLDER]
# The root defaults to "$XDG_DATA_HOME/Apple Computer/MobileSync/Backup"
# (~/.local/share/... when XDG_DATA_HOME is unset). The backup folder is named
# 5ca1eacc0000000000000000000000000000beef; an older one of that name is replaced.
# --phone writes the phone's own data instead (100,000 SMS in 2,000 conversations,
# 5,000 contacts, 50,000 calls, 2,000 notes; --small: a small phone with every special
# case) into 5ca1eacc000000000000000000000000000f0e00.
set -euo pipefail
root_dir="$(cd "$(dirname "$0")/.." && pwd)"
backup_root="${XDG_DATA_HOME:-$HOME/.local/share}/Apple Computer/MobileSync/Backup"
udid="5ca1eacc0000000000000000000000000000beef"

args=()
phone=0
small=0
while [ $# -gt 0 ]; do
  case "$1" in
    --root) backup_root="$2"; shift 2 ;;
    --phone) phone=1; shift ;;
    --small) small=1; shift ;;
    --kind|--chats|--messages|--largest|--media-chats) args+=("$1" "$2"); shift 2 ;;
    --contact-db) args+=("$1"); shift ;;
    -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

bench_name=bench_chat
if [ "$phone" = 1 ]; then
  bench_name=bench_phonedata
  udid="5ca1eacc000000000000000000000000000f0e00"
  [ "$small" = 1 ] && args+=(--sample)
fi
bench="$root_dir/build/bin/$bench_name"
if [ ! -x "$bench" ]; then
  cmake -S "$root_dir" -B "$root_dir/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$root_dir/build" --target "$bench_name" templates
fi

mkdir -p "$backup_root"
rm -rf -- "${backup_root:?}/$udid"
"$bench" --make-backup "$backup_root" --udid "$udid" "${args[@]}"

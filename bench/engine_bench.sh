#!/usr/bin/env bash
# Throughput of the whole plug-in (through `vaultfetch run`) against vsftpd on loopback, side by side
# with lftp and curl in the same run:
#   folder mode, 20 folders x 100 files x 8 KiB   vs  lftp mirror (one transfer at a time)
#   flat mode, one 1 GiB file                      vs  curl
#   flat process-all, 100 files x 8 KiB            (pauses 250 ms after each file by design)
# and the peak resident memory (/usr/bin/time) of vaultfetch and curl for the 1 GiB file.
# Usage: [ROUNDS=3] [CASES=all|big] bash bench/engine_bench.sh [build-folder]   (default: build)
# CASES=big runs only the 1 GiB file against curl.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${ROUNDS:-3}
cases=${CASES:-all}
cli="$build/vaultfetch"
[ -x "$cli" ] || { echo "build $cli first" >&2; exit 2; }

work=$(mktemp -d)
vsftpd_pid=""
cleanup() {
  [ -n "$vsftpd_pid" ] && kill "$vsftpd_pid" 2>/dev/null && wait "$vsftpd_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
free_port() {
  /usr/bin/python3 -c '
import random, socket
for _ in range(200):
    p = random.randint(20000, 32767)
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", p)); print(p); break
    except OSError: pass
    finally: s.close()'
}

# The served tree.
root="$work/root"
mkdir -p "$root/tree" "$root/flat" "$root/big"
/usr/bin/python3 - "$root" <<'PY'
import os, sys
root = sys.argv[1]
block = os.urandom(8192)
for d in range(20):
    folder = os.path.join(root, "tree", "d%02d" % d)
    os.makedirs(folder)
    for f in range(100):
        with open(os.path.join(folder, "f%03d.bin" % f), "wb") as out:
            out.write(block)
for f in range(100):
    with open(os.path.join(root, "flat", "f%03d.bin" % f), "wb") as out:
        out.write(block)
with open(os.path.join(root, "big", "big.bin"), "wb") as out:
    chunk = os.urandom(1 << 20)
    for _ in range(1024):
        out.write(chunk)
PY
chmod -R a+rX "$root"

port=$(free_port)
mkdir -p "$work/empty"
cat > "$work/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=YES
local_enable=NO
write_enable=NO
anon_root=$root
no_anon_password=YES
secure_chroot_dir=$work/empty
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
xferlog_enable=NO
CONF
/usr/sbin/vsftpd "$work/vsftpd.conf" > "$work/vsftpd.log" 2>&1 &
vsftpd_pid=$!
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done

command_json() {  # remote-dir local-dir include-subdirs process-all copy-specific specific-name
  cat <<JSON
{"RemoteHost": "127.0.0.1", "UserName": "anonymous", "Password": "bench_\$PW\$_", "RemotePort": "$port",
 "TransferMode": "1", "TimeoutSeconds": "60", "PassiveMode": "1", "RemoteDir": "$1", "LocalDir": "$2",
 "DeleteAfterDownload": "0", "ProcessAll": "$4", "OverwriteExisting": "1", "ProxyType": "0", "ProxyPort": "0",
 "SaveFileName": "0", "VariableScope": "USER", "CopySpecific": "$5", "SpecificFileName": "$6",
 "FileFilter": ".", "IncludeSubdirs": "$3", "RetryCount": "1", "SecurityMode": "8", "SecurityProtocol": "0",
 "IgnoreDateError": "0", "IgnoreHostError": "0", "IgnoreRootError": "0", "AlwaysAuthenticate": "0",
 "TraceLog": "0", "ManualPortRange": "0::"}
JSON
}

count_files() { find "$1" -type f | wc -l; }
report() {  # label seconds files bytes
  /usr/bin/python3 -c 'import sys
label, s, files, size = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
print("%-44s %8.2f s %9.1f files/s %9.1f MiB/s" % (label, s, files / s, size / s / 1048576))' "$@"
}
elapsed() { /usr/bin/python3 -c "import sys; print(float(sys.argv[2]) - float(sys.argv[1]))" $1 $2; }

echo "vsftpd on 127.0.0.1:$port; $(nproc) cores; best of $rounds alternating rounds, page cache synced before each"

# Times one command (after sync, so that write-back of an earlier run is not charged to it); prints s.
# Its peak resident memory in KiB goes to $work/rss.
timed() {
  sync
  local a b
  a=$(now)
  /usr/bin/time -f %M -o "$work/rss" "$@" > /dev/null
  b=$(now)
  elapsed "$a" "$b"
}
max_rss() { sort -g | tail -1; }
best() { /usr/bin/python3 -c 'import sys; print(min(float(x) for x in sys.argv[1:]))' "$@"; }

for round in $(seq "$rounds"); do
  rm -rf "$work/out-tree" "$work/out-lftp" "$work/out-big"
  mkdir -p "$work/out-tree" "$work/out-lftp" "$work/out-big"
  if [ "$cases" = all ]; then
    command_json /tree "$work/out-tree" 1 0 0 "" > "$work/tree.json"
    t_tree+=("$(timed "$cli" run "$work/tree.json" --no-daemon)")
    [ "$(count_files "$work/out-tree")" -eq 2000 ] || { echo "folder mode fetched $(count_files "$work/out-tree") files" >&2; exit 1; }
    t_lftp+=("$(timed lftp -e "set net:max-retries 1; mirror --parallel=1 /tree $work/out-lftp; quit" \
      -u anonymous,bench "ftp://127.0.0.1:$port")")
    [ "$(count_files "$work/out-lftp")" -eq 2000 ] || { echo "lftp fetched $(count_files "$work/out-lftp") files" >&2; exit 1; }
  fi

  command_json /big "$work/out-big" 0 0 1 big.bin > "$work/big.json"
  t_big+=("$(timed "$cli" run "$work/big.json" --no-daemon)")
  rss_big+=("$(cat "$work/rss")")
  cmp -s "$root/big/big.bin" "$work/out-big/big.bin" || { echo "1 GiB file differs" >&2; exit 1; }
  rm -f "$work/out-big/big.bin"
  t_curl+=("$(timed curl -s --ftp-pasv -o "$work/out-big/curl.bin" "ftp://anonymous:bench@127.0.0.1:$port/big/big.bin")")
  rss_curl+=("$(cat "$work/rss")")
  rm -f "$work/out-big/curl.bin"
done

if [ "$cases" = all ]; then
  report "vaultfetch folder mode (2000 x 8 KiB)" "$(best "${t_tree[@]}")" 2000 $((2000 * 8192))
  report "lftp mirror (2000 x 8 KiB)" "$(best "${t_lftp[@]}")" 2000 $((2000 * 8192))
fi
report "vaultfetch flat, one 1 GiB file" "$(best "${t_big[@]}")" 1 $((1 << 30))
report "curl, one 1 GiB file" "$(best "${t_curl[@]}")" 1 $((1 << 30))
printf '%-44s %8.1f MiB (vaultfetch)  %8.1f MiB (curl)\n' "peak RSS, one 1 GiB file (highest round)" \
  "$(printf '%s\n' "${rss_big[@]}" | max_rss | awk '{print $1 / 1024}')" \
  "$(printf '%s\n' "${rss_curl[@]}" | max_rss | awk '{print $1 / 1024}')"
[ "$cases" = all ] || exit 0

# Flat process-all: the 250 ms pause after every file sets the pace (one round).
mkdir -p "$work/out-flat"
command_json /flat "$work/out-flat" 0 1 0 "" > "$work/flat.json"
t=$(timed "$cli" run "$work/flat.json" --no-daemon)
[ "$(count_files "$work/out-flat")" -eq 100 ] || { echo "process-all fetched $(count_files "$work/out-flat") files" >&2; exit 1; }
report "vaultfetch flat process-all (100 x 8 KiB)" "$t" 100 $((100 * 8192))

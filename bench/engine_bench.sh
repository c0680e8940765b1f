#!/usr/bin/env bash
# Throughput of the whole plug-in (through `vaultfetch run`) against vsftpd on loopback, side by side
# with lftp and curl in the same run:
#   folder mode, 20 folders x 100 files x 8 KiB   vs  lftp mirror (one transfer at a time)
#   flat mode, one 1 GiB file                      vs  curl
#   flat process-all, 100 files x 8 KiB            (pauses 250 ms after each file by design)
# Usage: bash bench/engine_bench.sh [build-folder]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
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

run_vaultfetch() {  # name command-args...
  local name=$1; shift
  command_json "$@" > "$work/$name.json"
  local t0 t1
  t0=$(now)
  "$cli" run "$work/$name.json" --no-daemon > "$work/$name.out" || { echo "$name failed" >&2; cat "$work/$name.out" >&2; exit 1; }
  t1=$(now)
  echo "$t0 $t1"
}

count_files() { find "$1" -type f | wc -l; }
report() {  # label seconds files bytes
  /usr/bin/python3 -c 'import sys
label, s, files, size = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
print("%-44s %8.2f s %9.1f files/s %9.1f MiB/s" % (label, s, files / s, size / s / 1048576))' "$@"
}
elapsed() { /usr/bin/python3 -c "import sys; print(float(sys.argv[2]) - float(sys.argv[1]))" $1 $2; }

echo "vsftpd on 127.0.0.1:$port; $(nproc) cores"

# Folder mode against lftp mirror.
mkdir -p "$work/out-tree"
read -r a b < <(run_vaultfetch tree "/tree" "$work/out-tree" 1 0 0 "")
[ "$(count_files "$work/out-tree")" -eq 2000 ] || { echo "folder mode fetched $(count_files "$work/out-tree") files" >&2; exit 1; }
report "vaultfetch folder mode (2000 x 8 KiB)" "$(elapsed "$a" "$b")" 2000 $((2000 * 8192))

mkdir -p "$work/out-lftp"
a=$(now)
lftp -e "set net:max-retries 1; set ftp:passive-mode on; mirror --parallel=1 /tree $work/out-lftp; quit" \
  -u anonymous,bench "ftp://127.0.0.1:$port" > /dev/null
b=$(now)
[ "$(count_files "$work/out-lftp")" -eq 2000 ] || { echo "lftp fetched $(count_files "$work/out-lftp") files" >&2; exit 1; }
report "lftp mirror (2000 x 8 KiB)" "$(elapsed "$a" "$b")" 2000 $((2000 * 8192))

# One 1 GiB file against curl.
mkdir -p "$work/out-big"
read -r a b < <(run_vaultfetch big "/big" "$work/out-big" 0 0 1 "big.bin")
cmp -s "$root/big/big.bin" "$work/out-big/big.bin" || { echo "1 GiB file differs" >&2; exit 1; }
report "vaultfetch flat, one 1 GiB file" "$(elapsed "$a" "$b")" 1 $((1 << 30))
rm -f "$work/out-big/big.bin"

a=$(now)
curl -s --ftp-pasv -o "$work/out-big/curl.bin" "ftp://anonymous:bench@127.0.0.1:$port/big/big.bin"
b=$(now)
report "curl, one 1 GiB file" "$(elapsed "$a" "$b")" 1 $((1 << 30))
rm -f "$work/out-big/curl.bin"

# Flat process-all: the 250 ms pause after every file sets the pace.
mkdir -p "$work/out-flat"
read -r a b < <(run_vaultfetch flat "/flat" "$work/out-flat" 0 1 0 "")
[ "$(count_files "$work/out-flat")" -eq 100 ] || { echo "process-all fetched $(count_files "$work/out-flat") files" >&2; exit 1; }
report "vaultfetch flat process-all (100 x 8 KiB)" "$(elapsed "$a" "$b")" 100 $((100 * 8192))

#!/usr/bin/env bash
# Install benchmark: `kestrune install` of a large artifact served over loopback HTTP, against
# `curl -s -o f URL && sha256sum f` fetching the same artifact from the same server. Two cases:
# the artifact sent with its Content-Length, and sent in chunks without one. In each case both
# run alternately several times; the script prints the median of each, their ratio (target: at
# most 0.80) and kestrune's peak resident memory (target: at most the artifact's size plus
# 16 MiB). The figures depend on the machine's transparent huge page setting, printed first.
#
#   bench/install_bench.sh [RUNS]      (default 7; KESTRUNE_BENCH_MIB sets the size, default 256)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-7}
size_mib=${KESTRUNE_BENCH_MIB:-256}
build=build/bench

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_TESTS=OFF -DKESTRUNE_RELEASE_SERVER=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target kestrune release_server >/dev/null
kestrune=$(pwd)/$build/kestrune
release_server=$(pwd)/$build/tools/release_server

work=$(mktemp -d)
server_pid=
cleanup() {
  if [[ -n "$server_pid" ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/artifacts" "$work/bin" "$work/curl"
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/artifacts/tool"

# The server stops when its standard input ends, so it is fed from a pipe kept open here.
mkfifo "$work/server-in"
"$release_server" --artifacts "$work/artifacts" <"$work/server-in" >"$work/server-port" &
server_pid=$!
exec 3>"$work/server-in"
until [[ -s "$work/server-port" ]]; do sleep 0.05; done
server=http://127.0.0.1:$(head -n1 "$work/server-port")

# Releases signed with a throwaway Ed25519 key, made with the openssl command so that the
# benchmark depends on nothing but `install`.
openssl genpkey -algorithm ed25519 -out "$work/key.pem" 2>/dev/null
public_key=$(openssl pkey -in "$work/key.pem" -pubout -outform DER | tail -c 32 | base64 -w0)
artifact_sha256=$(sha256sum "$work/artifacts/tool" | cut -d' ' -f1)
evidence_sha256=$(printf 'evidence' | sha256sum | cut -d' ' -f1)

# publish APPLICATION ARTIFACT_URL
publish() {
  printf 'kestrune-release-v1\n%s\n%s\n%s\n%s\n%s' "$1" 1.0.0 bench "$artifact_sha256" "$evidence_sha256" >"$work/message"
  openssl pkeyutl -sign -inkey "$work/key.pem" -rawin -in "$work/message" -out "$work/signature"
  local signature
  signature=$(base64 -w0 <"$work/signature")
  printf '{"application":"%s","artifact_sha256":"%s","artifact_url":"%s","evidence_sha256":"%s","signature":"%s","signing_public_key":"%s","source_commit":"bench","version":"1.0.0"}' \
    "$1" "$artifact_sha256" "$2" "$evidence_sha256" "$signature" "$public_key" >"$work/release.json"
  curl -s -f -o /dev/null -H 'Content-Type: application/json' --data-binary @"$work/release.json" "$server/api/v1/releases"
}

now_ns() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { m = int((NR + 1) / 2); print (NR % 2) ? v[m] : (v[m] + v[m + 1]) / 2 }'; }

# measure LABEL APPLICATION ARTIFACT_URL
measure() {
  local label=$1 application=$2 artifact_url=$3 run start end
  publish "$application" "$artifact_url"
  : >"$work/kestrune-ms"
  : >"$work/curl-ms"
  : >"$work/kestrune-rss"
  for ((run = 1; run <= runs; run++)); do
    start=$(now_ns)
    /usr/bin/time -f '%M' -o "$work/rss" "$kestrune" install "$application" --server "$server" --bin-dir "$work/bin" >/dev/null
    end=$(now_ns)
    echo $(((end - start) / 1000000)) >>"$work/kestrune-ms"
    cat "$work/rss" >>"$work/kestrune-rss"
    cmp -s "$work/bin/$application" "$work/artifacts/tool" || { echo "installed file differs from the artifact" >&2; exit 1; }

    start=$(now_ns)
    curl -s -o "$work/curl/tool" "$artifact_url" && sha256sum "$work/curl/tool" >/dev/null
    end=$(now_ns)
    echo $(((end - start) / 1000000)) >>"$work/curl-ms"
  done

  local kestrune_ms curl_ms rss_kib
  kestrune_ms=$(median <"$work/kestrune-ms")
  curl_ms=$(median <"$work/curl-ms")
  rss_kib=$(sort -n "$work/kestrune-rss" | tail -n1)
  echo "$label"
  echo "  kestrune install:      median ${kestrune_ms} ms   (runs: $(paste -sd' ' "$work/kestrune-ms"))"
  echo "  curl -o && sha256sum:  median ${curl_ms} ms   (runs: $(paste -sd' ' "$work/curl-ms"))"
  awk -v k="$kestrune_ms" -v c="$curl_ms" 'BEGIN { printf "  ratio of medians:      %.2f (target <= 0.80)\n", k / c }'
  awk -v r="$rss_kib" -v s="$size_mib" \
    'BEGIN { printf "  kestrune peak RSS:     %.1f MiB (target <= %d MiB)\n", r / 1024, s + 16 }'
}

echo "artifact:              ${size_mib} MiB over loopback HTTP, ${runs} alternating runs each"
echo "transparent hugepages: $(cat /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null || echo 'not available')"
measure "with Content-Length:" tool "$server/artifacts/tool"
measure "without Content-Length (chunked):" tool-chunked "$server/chunked-artifacts/tool"

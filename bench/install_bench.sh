#!/usr/bin/env bash
# Install benchmark: `kestrune install` of a large artifact served over loopback HTTP, against
# `curl -s -o f URL && sha256sum f` fetching the same artifact from the same server. Runs both
# alternately several times and prints the median of each, their ratio (target: at most 1.25)
# and kestrune's peak resident memory (target: at most the artifact's size plus 64 MiB).
#
#   bench/install_bench.sh [RUNS]      (default 7; KESTRUNE_BENCH_MIB sets the size, default 256)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-7}
size_mib=${KESTRUNE_BENCH_MIB:-256}
build=build/bench

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_TESTS=OFF -DKESTRUNE_RELEASE_SERVER=ON >/dev/null
cmake --build "$build" -j3 --target kestrune release_server >/dev/null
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
artifact_url=$server/artifacts/tool

# A release signed with a throwaway Ed25519 key, made with the openssl command so that the
# benchmark depends on nothing but `install`.
openssl genpkey -algorithm ed25519 -out "$work/key.pem" 2>/dev/null
public_key=$(openssl pkey -in "$work/key.pem" -pubout -outform DER | tail -c 32 | base64 -w0)
artifact_sha256=$(sha256sum "$work/artifacts/tool" | cut -d' ' -f1)
evidence_sha256=$(printf 'evidence' | sha256sum | cut -d' ' -f1)
printf 'kestrune-release-v1\n%s\n%s\n%s\n%s\n%s' tool 1.0.0 bench "$artifact_sha256" "$evidence_sha256" >"$work/message"
openssl pkeyutl -sign -inkey "$work/key.pem" -rawin -in "$work/message" -out "$work/signature"
signature=$(base64 -w0 <"$work/signature")
printf '{"application":"tool","artifact_sha256":"%s","artifact_url":"%s","evidence_sha256":"%s","signature":"%s","signing_public_key":"%s","source_commit":"bench","version":"1.0.0"}' \
  "$artifact_sha256" "$artifact_url" "$evidence_sha256" "$signature" "$public_key" >"$work/release.json"
curl -s -f -o /dev/null -H 'Content-Type: application/json' --data-binary @"$work/release.json" "$server/api/v1/releases"

now_ns() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { m = int((NR + 1) / 2); print (NR % 2) ? v[m] : (v[m] + v[m + 1]) / 2 }'; }

: >"$work/kestrune-ms"
: >"$work/curl-ms"
: >"$work/kestrune-rss"
for ((run = 1; run <= runs; run++)); do
  start=$(now_ns)
  /usr/bin/time -f '%M' -o "$work/rss" "$kestrune" install tool --server "$server" --bin-dir "$work/bin" >/dev/null
  end=$(now_ns)
  echo $(((end - start) / 1000000)) >>"$work/kestrune-ms"
  cat "$work/rss" >>"$work/kestrune-rss"
  cmp -s "$work/bin/tool" "$work/artifacts/tool" || { echo "installed file differs from the artifact" >&2; exit 1; }

  start=$(now_ns)
  curl -s -o "$work/curl/tool" "$artifact_url" && sha256sum "$work/curl/tool" >/dev/null
  end=$(now_ns)
  echo $(((end - start) / 1000000)) >>"$work/curl-ms"
done

kestrune_ms=$(median <"$work/kestrune-ms")
curl_ms=$(median <"$work/curl-ms")
rss_kib=$(sort -n "$work/kestrune-rss" | tail -n1)
echo "artifact:              ${size_mib} MiB over loopback HTTP, ${runs} runs each"
echo "kestrune install:      median ${kestrune_ms} ms   (runs: $(paste -sd' ' "$work/kestrune-ms"))"
echo "curl -o && sha256sum:  median ${curl_ms} ms   (runs: $(paste -sd' ' "$work/curl-ms"))"
awk -v k="$kestrune_ms" -v c="$curl_ms" 'BEGIN { printf "ratio of medians:      %.2f (target <= 1.25)\n", k / c }'
awk -v r="$rss_kib" -v s="$size_mib" 'BEGIN { printf "kestrune peak RSS:     %.1f MiB (target <= %d MiB)\n", r / 1024, s + 64 }'

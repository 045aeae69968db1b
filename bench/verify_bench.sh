#!/usr/bin/env bash
# Times `kestrune verify` over a large project against OpenSSL hashing the same files, and
# reports kestrune's peak memory. The tree (20,000 files, 1 GiB, a few large files among many
# small ones) is made in a new directory under $TMPDIR (/tmp when unset) and removed at the end.
#
#   bench/verify_bench.sh [KESTRUNE_BINARY] [RUNS]
#
# Targets: median verify time at most 1.10 times OpenSSL's; peak RSS at most 64 MiB.
set -euo pipefail
repo=$(realpath "$(dirname "$0")/..")
kestrune=$(realpath "${1:-$repo/build/kestrune}")
runs=${2:-5}
[[ -x "$kestrune" ]] || { echo "verify_bench: no kestrune binary at $kestrune (build first)" >&2; exit 1; }

work=$(mktemp -d -t kestrune-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
project="$work/project"
mkdir -p "$project"

echo "== generating 20,000 files, 1 GiB in total, under $work"
python3 - "$project/files" <<'PY'
import os, random, sys

root = sys.argv[1]
total = 1 << 30
large = [256 << 20, 192 << 20, 128 << 20, 64 << 20]  # the few large files: 640 MiB
small_count = 20_000 - len(large)
small_total = total - sum(large)
rng = random.Random(7)
# Sizes vary around the mean, then the last one makes the total exact.
mean = small_total // small_count
sizes = [rng.randint(mean // 4, mean * 7 // 4) for _ in range(small_count - 1)]
sizes.append(small_total - sum(sizes))
assert sizes[-1] > 0

chunk = os.urandom(1 << 20)
def write(path, size):
    with open(path, "wb") as f:
        while size > 0:
            n = min(size, len(chunk))
            f.write(chunk[:n])
            size -= n

for i, size in enumerate(large):
    os.makedirs(f"{root}/large", exist_ok=True)
    write(f"{root}/large/blob{i}.bin", size)
for i, size in enumerate(sizes):
    directory = f"{root}/d{i // 200:03d}"
    if i % 200 == 0:
        os.makedirs(directory, exist_ok=True)
    path = f"{directory}/f{i:05d}.dat"
    if size >= len(chunk):
        write(path, size)
        continue
    offset = rng.randrange(0, len(chunk) - size)
    with open(path, "wb") as f:
        f.write(chunk[offset:offset + size])
PY
echo "files: $(find "$project/files" -type f | wc -l)," \
    "bytes: $(find "$project/files" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')"

cat > "$project/kestrune.toml" <<'TOML'
[project]
name = "bench"
version = "1.0.0"
source_paths = ["files"]

[[checks]]
name = "nothing"
command = ["true"]
TOML

"$kestrune" --project "$project" check >/dev/null

# Microseconds taken by one run of a command.
elapsed() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    echo $(((end - start) / 1000)) # microseconds
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

openssl_all() {
    (cd "$project" && find files -type f -print0 | xargs -0 openssl dgst -sha256 >/dev/null)
}
verify() {
    "$kestrune" --project "$project" verify
}

echo "== warming the page cache"
openssl_all
verify >/dev/null

echo "== $runs runs each, interleaved"
kestrune_times=()
openssl_times=()
for ((i = 0; i < runs; i++)); do
    kestrune_times+=("$(elapsed verify)")
    openssl_times+=("$(elapsed openssl_all)")
done
kestrune_median=$(printf '%s\n' "${kestrune_times[@]}" | median)
openssl_median=$(printf '%s\n' "${openssl_times[@]}" | median)

rss_kib=$(/usr/bin/time -v "$kestrune" --project "$project" verify 2>&1 >/dev/null |
    awk -F': ' '/Maximum resident set size/ { print $2 }')

awk -v k="$kestrune_median" -v o="$openssl_median" -v rss="$rss_kib" 'BEGIN {
    printf "kestrune verify, median: %.3f s\n", k / 1e6
    printf "openssl dgst,    median: %.3f s\n", o / 1e6
    printf "ratio (kestrune / openssl): %.3f (target <= 1.10)\n", k / o
    printf "kestrune peak RSS: %.1f MiB (target <= 64 MiB)\n", rss / 1024
}'

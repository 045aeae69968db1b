#!/usr/bin/env bash
# Times `kestrune generate --dry-run` on generated specifications: a 1 MiB file with 2,000
# functions and --count 5 (target: under 100 ms), and smaller and larger sizes to show that the
# time grows linearly with functions x count. Each figure is the best of several runs, with the
# output sent to /dev/null.
#
#   bench/generate_dry_run.sh [path/to/kestrune] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."

binary=${1:-build/kestrune}
runs=${2:-7}
if [[ ! -x "$binary" ]]; then
  echo "bench: $binary is not built; build it first (cmake --build build)" >&2
  exit 1
fi
binary=$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A project whose one specification holds `functions` functions of about 523 bytes each, so that
# 2,000 functions make 1 MiB.
make_project() {
  local dir=$1 functions=$2
  mkdir -p "$dir/specs"
  printf '[project]\nname = "bench"\nversion = "1.0.0"\nspec_paths = ["specs"]\nsource_paths = ["src"]\n' \
    > "$dir/kestrune.toml"
  awk -v n="$functions" 'BEGIN {
    printf "schema_version = 1\napplication = \"bench\"\nrelease = \"1.0.0\"\n"
    printf "purpose = \"A generated specification for timing the dry run.\"\n"
    printf "external_references = [\"RFC 8259\", \"https://example.com/spec\"]\n"
    for (i = 0; i < n; i++) {
      printf "\n[[function]]\nname = \"function_%05d\"\n", i
      printf "purpose = \"Compute result %05d from its inputs, purely.\"\n", i
      printf "signature = \"fn(input: &str, limit: usize) -> Result<Output, Error>\"\n"
      printf "inputs = [\"input text\", \"upper limit\"]\noutputs = [\"one output value\"]\n"
      printf "errors = [\"InvalidInput\", \"TooLarge\"]\n"
      printf "requirements = [\"Reject input above the limit.\", \"Return one output.\"]\n"
      printf "[[function.examples]]\nname = \"small\"\ngiven = \"input abc, limit 10\"\nexpect = \"Ok\"\n"
      printf "[[function.examples]]\nname = \"too large\"\ngiven = \"input abcdef, limit 3\"\nexpect = \"Err(TooLarge)\"\n"
    }
  }' > "$dir/specs/app.toml"
}

# Best wall time in milliseconds (with two decimals) of `runs` dry runs.
time_dry_run() {
  local dir=$1 count=$2 best=0
  for ((r = 0; r < runs; r++)); do
    local start end
    start=$(date +%s%N)
    "$binary" --project "$dir" generate --dry-run --count "$count" > /dev/null
    end=$(date +%s%N)
    local elapsed=$((end - start))
    if ((best == 0 || elapsed < best)); then
      best=$elapsed
    fi
  done
  printf '%d.%02d' $((best / 1000000)) $((best / 10000 % 100))
}

printf '%-10s %-6s %-10s %-12s %-10s %s\n' functions count spec_bytes prompts ms us_per_prompt
for functions in 500 1000 2000 4000; do
  dir=$work/p$functions
  make_project "$dir" "$functions"
  bytes=$(wc -c < "$dir/specs/app.toml")
  for count in 1 5; do
    ms=$(time_dry_run "$dir" "$count")
    prompts=$((functions * count))
    per=$(awk -v ms="$ms" -v p="$prompts" 'BEGIN { printf "%.2f", ms * 1000 / p }')
    printf '%-10s %-6s %-10s %-12s %-10s %s\n' "$functions" "$count" "$bytes" "$prompts" "$ms" "$per"
  done
done

#!/usr/bin/env bash
# Times `kestrune generate --dry-run` on generated specifications against `kestrune --version` on
# the same machine, which stands for starting the tool at all: a 1 MiB file with 2,000 functions,
# and smaller and larger sizes to show how the time above start-up grows with the number of
# functions, and with --count 1 against --count 5. Each figure is the best of several runs, the dry
# run and `--version` taking turns, with the output sent to /dev/null; `x_version` is the dry
# run's best over `--version`'s.
#
# Target: 2,000 functions with --count 5 within 6 times `kestrune --version`.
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

# Nanoseconds one run of a command takes, its output sent to /dev/null.
elapsed_ns() {
  local start end
  start=$(date +%s%N)
  "$@" > /dev/null
  end=$(date +%s%N)
  echo $((end - start))
}

# Best wall times in nanoseconds of `runs` dry runs and of as many `--version` runs, taking turns.
time_dry_run() {
  local dir=$1 count=$2 best=0 best_version=0
  for ((r = 0; r < runs; r++)); do
    local elapsed version
    elapsed=$(elapsed_ns "$binary" --project "$dir" generate --dry-run --count "$count")
    version=$(elapsed_ns "$binary" --version)
    if ((best == 0 || elapsed < best)); then
      best=$elapsed
    fi
    if ((best_version == 0 || version < best_version)); then
      best_version=$version
    fi
  done
  echo "$best $best_version"
}

printf '%-10s %-6s %-10s %-8s %-9s %-11s %s\n' functions count spec_bytes prompts ms version_ms x_version
for functions in 500 1000 2000 4000; do
  dir=$work/p$functions
  make_project "$dir" "$functions"
  bytes=$(wc -c < "$dir/specs/app.toml")
  for count in 1 5; do
    read -r best best_version < <(time_dry_run "$dir" "$count")
    awk -v f="$functions" -v c="$count" -v b="$bytes" -v p=$((functions * count)) -v ns="$best" -v v="$best_version" \
      'BEGIN { printf "%-10s %-6s %-10s %-8s %-9.2f %-11.2f %.1f\n", f, c, b, p, ns / 1e6, v / 1e6, ns / v }'
    if ((functions == 2000 && count == 5)); then
      target=$(awk -v ns="$best" -v v="$best_version" 'BEGIN { printf "%.1f", ns / v }')
    fi
  done
done
echo "2,000 functions with --count 5: ${target} times kestrune --version (target: at most 6)"

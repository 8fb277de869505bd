#!/usr/bin/env bash
# Times the model's Grep and Glob tools against rg over the same tree with the same ignore rules,
# in one run, with farm-bench (A = tavik_search_run, B = rg; the ratio is A/B pair by pair).
#
#   bench/search/compare_with_rg.sh <tavik_search_run binary> [tree directory]
#
# The tree (about 50 000 files: /usr/include and part of /usr/share, hard-linked, in a git
# repository with .gitignore files and an info/exclude) is made once under /tmp and never
# committed. rg is told what our walk does by default: hidden files searched, .git left out, files
# over 2 MB skipped by Grep.
set -euo pipefail
run="${1:?usage: compare_with_rg.sh <tavik_search_run binary> [tree directory]}"
tree="${2:-/tmp/tavik-search-bench/tree}"
command -v rg >/dev/null || { echo "rg is not installed: apt-get install ripgrep"; exit 1; }
command -v farm-bench >/dev/null || { echo "farm-bench is not installed"; exit 1; }

if [ ! -d "$tree/.git" ]; then
  mkdir -p "$tree"
  git -C "$tree" init -q .
  cp -al /usr/include "$tree/include"
  mkdir -p "$tree/share"
  for d in fpcsrc doc icons locale cmake-3.25 vim; do
    [ -d "/usr/share/$d" ] && cp -al "/usr/share/$d" "$tree/share/$d"
  done
  printf 'share/locale/\n*.png\n' > "$tree/.gitignore"
  printf '/linux/\n' > "$tree/include/.gitignore"
  printf '*.svg\n' > "$tree/.git/info/exclude"
fi
echo "tree: $(find "$tree" -path "$tree/.git" -prune -o -type f -print | wc -l) files," \
     "$(rg --files --hidden -g '!.git' "$tree" | wc -l) after ignore rules"

rg_common=(rg --hidden -g '!.git' --no-messages)
compare() {
  local title="$1" ours="$2" theirs="$3"
  echo
  echo "== $title"
  farm-bench -n 10 --warmup 2 --timeout 600 --vs "$theirs" -- sh -c "$ours"
}

literal='PTHREAD_MUTEX_INITIALIZER'
compare "Grep files_with_matches '$literal'" \
  "exec $run grep $tree '{\"pattern\":\"$literal\",\"head_limit\":0}' >/dev/null" \
  "sh -c 'exec ${rg_common[*]} --max-filesize 2M -l $literal $tree >/dev/null'"
compare "Grep content '$literal'" \
  "exec $run grep $tree '{\"pattern\":\"$literal\",\"output_mode\":\"content\",\"head_limit\":0}' >/dev/null" \
  "sh -c 'exec ${rg_common[*]} --max-filesize 2M -n $literal $tree >/dev/null'"
regex='static\s+inline\s+\w+'
json_regex='static\\s+inline\\s+\\w+'
compare "Grep content '$regex'" \
  "exec $run grep $tree '{\"pattern\":\"$json_regex\",\"output_mode\":\"content\",\"head_limit\":0}' >/dev/null" \
  "sh -c 'exec ${rg_common[*]} --max-filesize 2M -n \"$regex\" $tree >/dev/null'"
compare "Glob '**/*.h'" \
  "exec $run glob $tree '{\"pattern\":\"**/*.h\"}' >/dev/null" \
  "sh -c 'exec ${rg_common[*]} --files -g \"*.h\" $tree >/dev/null'"

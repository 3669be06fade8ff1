#!/bin/bash
# The layer rule, checked over the source tree SOURCE_DIR (the first argument): a file
# includes our headers only from its own folder and from the folders below it, and only the
# platform includes the operating system's headers. Unit tests and test-support headers may
# include the test kit and the test fixtures as well; production code includes neither.
# Prints each include that breaks the rule as FILE:LINE and fails when there is one. The
# layer table of SOURCE_DIR/README.md must name the same folders with the same includes as
# FOLDERS and BELOW below; where they differ the check fails as well.
#
# With --folders instead of a directory: prints the checked folders, one a line (the build
# takes its list of layered files from here).
# tests/, bench/ and fuzz/ sit above everything and are not checked.
set -u

# The one list of the layers, bottom up, and the folders each may include from.
FOLDERS=(base platform common persondata scanner dbtool update testkit)
LAYERS="base platform common"
declare -A BELOW=(
  [base]="base"
  [platform]="base platform"
  [common]="$LAYERS"
  [persondata]="$LAYERS persondata"
  [scanner]="$LAYERS persondata scanner"
  [dbtool]="$LAYERS persondata dbtool"
  [update]="$LAYERS persondata update"
  [testkit]="$LAYERS persondata testkit"
)

if [ "${1:-}" = --folders ]; then
  printf '%s\n' "${FOLDERS[@]}"
  exit 0
fi
cd "${1:?source directory}" || exit 2

# The operating system's headers; the standard library's (<cstdio>, <thread>, ...) are free.
OS_HEADERS='^(unistd|fcntl|pthread|dirent|curses|ncurses|term|termios|iconv|langinfo|poll|signal|sched|pwd|dlfcn|sys/.*)\.h$'

is_test_file() { [[ "$1" == *_test.cpp || "$1" == *_test_support.h || "$1" == *_fixture.h ]]; }
is_test_header() { [[ "$1" == *_test_support.h || "$1" == *_fixture.h ]]; }

broken=0
report() {
  echo "$1: $2" >&2
  broken=1
}

check_file() {
  local file=$1 folder=${1%%/*} allowed=${BELOW[${1%%/*}]}
  is_test_file "$file" && allowed="$allowed testkit"
  local number=0 line header
  while IFS= read -r line; do
    number=$((number + 1))
    if [[ "$line" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
      header=${BASH_REMATCH[1]}
      if [[ "$header" == */* && " $allowed " != *" ${header%%/*} "* ]]; then
        report "$file:$number" "includes $header; $folder/ may include only: $allowed"
      elif is_test_header "$header" && [[ "$folder" != testkit ]] && ! is_test_file "$file"; then
        report "$file:$number" "includes $header; only tests include a test fixture"
      fi
    elif [[ "$folder" != platform && "$folder" != testkit ]] && ! is_test_file "$file" &&
         [[ "$line" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
      header=${BASH_REMATCH[1]}
      if [[ "$header" =~ $OS_HEADERS ]]; then
        report "$file:$number" "includes <$header>; only platform/ calls the operating system"
      fi
    fi
  done <"$file"
}

# The rows "| `folder/` | what it holds | `a/` `b/` ... |" of the README's layer table, as
# "folder: a b ...", in the table's order.
readme_layers() {
  local cells folder includes
  while IFS= read -r line; do
    [[ "$line" =~ ^\|[[:space:]]*\`([a-z]+)/\`[[:space:]]*\| ]] || continue
    IFS='|' read -ra cells <<<"$line"
    folder=${BASH_REMATCH[1]}
    includes=$(tr -d '`/' <<<"${cells[3]}" | xargs)
    echo "$folder: $includes"
  done <README.md
}

rule_layers() {
  local folder
  for folder in "${FOLDERS[@]}"; do echo "$folder: $(xargs <<<"${BELOW[$folder]}")"; done
}

check_readme() {
  local table
  table=$(readme_layers)
  if [ "$table" != "$(rule_layers)" ]; then
    report README.md "the layer table differs from the rule in cmake/check_layers.sh:"
    diff <(rule_layers) <(echo "$table") | sed -n 's/^< /  rule:   /p; s/^> /  README: /p' >&2
  fi
}

for folder in "${FOLDERS[@]}"; do
  for file in "$folder"/*.h "$folder"/*.cpp; do
    [ -f "$file" ] && check_file "$file"
  done
done
check_readme
exit $broken

#!/bin/bash
# The layer rule, checked over the source tree SOURCE_DIR (the first argument): a file
# includes our headers only from its own folder and from the folders below it, and only the
# platform includes the operating system's headers. Unit tests and test-support headers may
# include the test kit as well. Prints each include that breaks the rule as FILE:LINE and
# fails when there is one.
#
#   base/        generic helpers: nothing of ours but base/
#   platform/    the operating system: base/
#   common/      the programs' shared rules: base/ platform/
#   persondata/  the domain: the three layers
#   scanner/ dbtool/ update/   a program: the layers and persondata/
#   testkit/     the tests' stand-ins: the layers and persondata/
# tests/, bench/ and fuzz/ sit above everything and are not checked.
set -u
cd "${1:?source directory}" || exit 2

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
# The operating system's headers; the standard library's (<cstdio>, <thread>, ...) are free.
OS_HEADERS='^(unistd|fcntl|pthread|dirent|curses|ncurses|term|termios|iconv|langinfo|poll|signal|sched|pwd|dlfcn|sys/.*)\.h$'

is_test_file() { [[ "$1" == *_test.cpp || "$1" == *_test_support.h || "$1" == *_fixture.h ]]; }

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

for folder in "${!BELOW[@]}"; do
  for file in "$folder"/*.h "$folder"/*.cpp; do
    [ -f "$file" ] && check_file "$file"
  done
done
exit $broken

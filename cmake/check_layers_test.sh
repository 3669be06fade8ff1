#!/bin/bash
# The layer rule on small trees beside a copy of SOURCE_DIR's README.md (the first argument):
# each planted file must be refused at its line, with the message given, and the tree
# without it passes.
set -u
source_dir=${1:?source directory}
check=$source_dir/cmake/check_layers.sh
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
failed=0

# expect FILE CONTENT MESSAGE: the check over the tree with FILE fails and says MESSAGE.
expect() {
  mkdir -p "$tree/$(dirname "$1")"
  printf '%s\n' "$2" >"$tree/$1"
  local said
  if said=$("$check" "$tree" 2>&1); then
    echo "not refused: $1: $2" >&2
    failed=1
  elif [[ "$said" != *"$3"* ]]; then
    echo "$1: expected \"$3\", got: $said" >&2
    failed=1
  fi
  rm "$tree/$1"
}

cp "$source_dir/README.md" "$tree/"
mkdir -p "$tree/scanner" "$tree/platform"
printf '#include "base/text.h"\n#include <unistd.h>\n' >"$tree/platform/ok.cpp"
printf '// a\n#include "persondata/person.h"\n#include "scanner/scanner_test_fixture.h"\n' \
  >"$tree/scanner/a_test.cpp"
if ! "$check" "$tree"; then
  echo "a tree that keeps the rule was refused" >&2
  failed=1
fi
rm "$tree/platform/ok.cpp"

expect scanner/b.cpp $'// b\n#include "scanner/scanner_test_fixture.h"' \
  "scanner/b.cpp:2: includes scanner/scanner_test_fixture.h; only tests include a test fixture"
expect dbtool/b.h '#include "dbtool/b_test_support.h"' "dbtool/b.h:1: includes dbtool/b_test_support.h"
expect dbtool/c.cpp '#include "testkit/temp_dir.h"' \
  "dbtool/c.cpp:1: includes testkit/temp_dir.h; dbtool/ may include only"
expect common/c.cpp '#include "persondata/person.h"' "common/c.cpp:1: includes persondata/person.h"
expect scanner/d.cpp '#include <sys/mman.h>' "only platform/ calls the operating system"

# A README whose table differs from the rule.
sed -i 's/^| `update\/` | \(.*\) `update\/` |$/| `update\/` | \1 `scanner\/` `update\/` |/' "$tree/README.md"
if said=$("$check" "$tree" 2>&1) || [[ "$said" != *"README: update: base platform common persondata scanner update"* ]]; then
  echo "a changed layer table was not refused: $said" >&2
  failed=1
fi
exit $failed

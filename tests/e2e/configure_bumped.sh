#!/usr/bin/env bash
# The build at the next release: copies the sources with config/app.json's version raised (minor
# + 1, as a release bump does) and configures them, so that nothing in the build (the e2e's own
# releases among them) is tied to one version.
#   configure_bumped.sh <source folder> <conformance folder>
set -euo pipefail
src=$1
conformance=$2
work=$(mktemp -d -t velto-bump.XXXXXX)
trap 'rm -rf "$work"' EXIT

mkdir "$work/velto"
for item in CMakeLists.txt CMakePresets.json cmake config dist src tools tests bench scripts; do
  cp -a "$src/$item" "$work/velto/"
done
version=$(sed -n 's/^  "version": "\([0-9]*\)\.\([0-9]*\)\.[0-9]*",$/\1 \2/p' "$work/velto/config/app.json")
if [ -z "$version" ]; then
  echo "configure_bumped: no version line in config/app.json" >&2
  exit 1
fi
read -r major minor <<<"$version"
bumped="$major.$((minor + 1)).0"
sed -i "s/^  \"version\": \"[^\"]*\",\$/  \"version\": \"$bumped\",/" "$work/velto/config/app.json"

if ! cmake -S "$work/velto" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELTO_CONFORMANCE_DIR="$conformance" >"$work/configure.log" 2>&1; then
  cat "$work/configure.log" >&2
  echo "configure_bumped: the build does not configure at version $bumped" >&2
  exit 1
fi
# The e2e packages the bumped version and the one after it.
next="$major.$((minor + 2)).0"
for v in "$bumped" "$next"; do
  if ! grep -q "releases/$v/Velto.app.tar.gz" "$work/build/build.ninja"; then
    echo "configure_bumped: the e2e does not package release $v" >&2
    exit 1
  fi
done
echo "configured at version $bumped; the e2e packages $bumped and $next"

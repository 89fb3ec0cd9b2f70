#!/usr/bin/env bash
# Installs the build tree into a temporary prefix with `cmake --install` and
# runs the installed program: its version, its completion protocol, and the
# files that must land where shells and readers look for them.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }
for f in bin/tarn-addon \
         share/bash-completion/completions/tarn-addon \
         share/zsh/vendor-completions/_tarn-addon \
         share/fish/vendor_completions.d/tarn-addon.fish \
         share/doc/tarn-addon/tarn_addon.md \
         share/doc/tarn-addon/tarn_addon_install_create.md; do
  [[ -s $prefix/$f ]] || fail "$f is not installed"
done
[[ -x $prefix/bin/tarn-addon ]] || fail "bin/tarn-addon is not executable"

version=$(HOME=$prefix "$prefix/bin/tarn-addon" version)
[[ $version =~ ^v[0-9]+\.[0-9]+\.[0-9]+ ]] || fail "installed version is '$version'"
[[ $version == "$("$build/bin/tarn-addon" version)" ]] || fail "installed version differs from the build"

out=$(HOME=$prefix "$prefix/bin/tarn-addon" __completeNoDesc install g 2>/dev/null)
[[ $out == $'get\n:4' ]] || fail "installed __complete printed '$out'"

# The installed bash script completes through the installed program.
bash_out=$(HOME=$prefix PATH="$prefix/bin:$PATH" bash --norc --noprofile -c '
  source "$1"
  COMP_LINE="tarn-addon repo"; COMP_POINT=${#COMP_LINE}
  COMP_WORDS=(tarn-addon repo); COMP_CWORD=1
  __tarn_addon_complete
  printf "%s\n" "${COMPREPLY[@]}"' _ "$prefix/share/bash-completion/completions/tarn-addon")
[[ $bash_out == $'repository\nrepository-install' ]] || fail "bash completion gave '$bash_out'"
echo "installed into $prefix: ok"

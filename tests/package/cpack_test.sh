#!/usr/bin/env bash
# Builds the .deb and .tar.gz packages and checks what they hold: the
# program, the completion scripts, and runtime dependencies: none for the
# static program, else those computed from the libraries it links.
#   cpack_test.sh BUILD_DIR static|dynamic
set -euo pipefail
build=$1
linkage=${2:-dynamic}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$out" && cpack --config "$build/CPackConfig.cmake" -G "DEB;TGZ" -B "$out" >cpack.log 2>&1) ||
  { cat "$out/cpack.log" >&2; fail "cpack failed"; }

deb=$(ls "$out"/*.deb 2>/dev/null | head -n1)
tgz=$(ls "$out"/*.tar.gz 2>/dev/null | head -n1)
[[ -n $deb ]] || fail "no .deb was made"
[[ -n $tgz ]] || fail "no .tar.gz was made"

depends=$(dpkg-deb --field "$deb" Depends)
if [[ $linkage == static ]]; then
  [[ -z $depends ]] || fail "the static program's package depends on: $depends"
else
  for lib in libc6 libyaml-0-2 libre2 libutf8proc libstdc++6; do
    [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
  done
fi
[[ $(dpkg-deb --field "$deb" Package) == tarn-addon ]] || fail "package name"
version=$(dpkg-deb --field "$deb" Version)
[[ $version =~ ^[0-9] ]] || fail "Debian version '$version'"

contents=$(dpkg-deb --contents "$deb")
for f in ./usr/bin/tarn-addon ./usr/share/bash-completion/completions/tarn-addon \
         ./usr/share/zsh/vendor-completions/_tarn-addon \
         ./usr/share/fish/vendor_completions.d/tarn-addon.fish \
         ./usr/share/doc/tarn-addon/tarn_addon.md; do
  grep -q " $f\$" <<<"$contents" || fail "$f is not in the .deb"
done
tar -tzf "$tgz" | grep -q '/bin/tarn-addon$' || fail "bin/tarn-addon is not in the .tar.gz"

# The packaged program is stripped.
mkdir "$out/x" && dpkg-deb --extract "$deb" "$out/x"
file "$out/x/usr/bin/tarn-addon" | grep -q 'stripped' || fail "not an executable"
file "$out/x/usr/bin/tarn-addon" | grep -q 'not stripped' && fail "the packaged program is not stripped"
if [[ $linkage == static ]]; then
  file "$out/x/usr/bin/tarn-addon" | grep -q 'statically linked' ||
    fail "the packaged program is not statically linked"
  mkdir "$out/t" && tar -xzf "$tgz" -C "$out/t"
  file "$(find "$out/t" -path '*/bin/tarn-addon')" | grep -q 'statically linked' ||
    fail "the program in the .tar.gz is not statically linked"
fi
echo "Depends: $depends"

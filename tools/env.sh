#!/usr/bin/env bash
# Prepares a machine for building and testing: Debian packages, CPython 3.12 from pyenv,
# and a pytest that runs under 3.12 (Debian's pure-Python pytest made visible to it).
# Prints the interpreter path as its last line; everything else goes to stderr.
set -euo pipefail

need=(g++ make cmake pkg-config pybind11-dev liburiparser-dev libboost-thread-dev python3-pytest)
missing=()
for p in "${need[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  sudo=""; [ "$(id -u)" = 0 ] || sudo="sudo"
  $sudo apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >&2
fi

root=""
if command -v pyenv >/dev/null 2>&1; then root=$(pyenv root); fi
[ -n "$root" ] || root="${PYENV_ROOT:-$HOME/.pyenv}"
py=""
for cand in $(ls -d "$root"/versions/3.12.* 2>/dev/null | sort -V -r); do
  if [ -x "$cand/bin/python3.12" ]; then py="$cand/bin/python3.12"; break; fi
done
if [ -z "$py" ]; then
  echo "error: CPython 3.12 not found under $root/versions (install it with pyenv: pyenv install 3.12)" >&2
  exit 1
fi

# pytest for 3.12: links to Debian's pure-Python packages, in a folder put on the path.
shim="${BUILD_DIR:-build}/pytest-shim"
mkdir -p "$shim"
for p in pytest _pytest pluggy iniconfig packaging py attr; do
  [ -e "/usr/lib/python3/dist-packages/$p" ] && ln -sfn "/usr/lib/python3/dist-packages/$p" "$shim/$p"
done
echo "$py"

#!/usr/bin/env bash
# Where the stand-in's sandbox cannot start (here: an `unshare` that fails as
# it does in a chroot whose root is no mount point), a test that needs it
# skips with the underlying error elsewhere, and fails in CI.
#   sandbox_skip_check.sh <tests_remote executable>
set -euo pipefail
exe="$1"
fake="$(mktemp -d)"
trap 'rm -rf "$fake"' EXIT
cat >"$fake/unshare" <<'SH'
#!/bin/sh
echo "unshare: cannot change root filesystem propagation: Invalid argument" >&2
exit 1
SH
chmod +x "$fake/unshare"
error="cannot change root filesystem propagation: Invalid argument"
test_name=SshStandinTest.SandboxIsPrivate

rc=0
out="$(env -u CI PATH="$fake:$PATH" "$exe" --gtest_filter=$test_name 2>&1)" || rc=$?
if [ $rc -ne 0 ] || ! grep -q '\[  SKIPPED \]' <<<"$out" || ! grep -qF "$error" <<<"$out"; then
  echo "outside CI: expected a skip naming the error (exit $rc):"; echo "$out"; exit 1
fi

rc=0
out="$(CI=true PATH="$fake:$PATH" "$exe" --gtest_filter=$test_name 2>&1)" || rc=$?
if [ $rc -eq 0 ] || ! grep -q '\[  FAILED  \]' <<<"$out" || ! grep -qF "$error" <<<"$out"; then
  echo "in CI: expected a failure naming the error (exit $rc):"; echo "$out"; exit 1
fi
echo "skips outside CI and fails in CI, both naming: $error"

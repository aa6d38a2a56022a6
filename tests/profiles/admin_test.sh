#!/usr/bin/env bash
# tarnwick-admin's accounts: added with the password from standard input, listed, refused without
# a password or with a short one, removed; the line's commands refused without a central server.
# Usage: admin_test.sh TARNWICK_ADMIN
set -euo pipefail
admin=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
store=(--results "$dir/results.sqlite")
fail() {
    echo "admin_test: FAILED: $*" >&2
    exit 1
}

printf 'correct horse\n' | "$admin" "${store[@]}" add-engineer ada --password-stdin ||
    fail "add-engineer with --password-stdin"
[ "$("$admin" "${store[@]}" engineers)" = ada ] || fail "the engineer is not listed"
if "$admin" "${store[@]}" add-engineer bob </dev/null 2>"$dir/err"; then
    fail "an account was made without a terminal or --password-stdin"
fi
grep -q "read from a terminal" "$dir/err" || fail "no reason given: $(cat "$dir/err")"
if printf 'short\n' | "$admin" "${store[@]}" add-engineer bob --password-stdin 2>/dev/null; then
    fail "a short password was taken"
fi
status=0
"$admin" "${store[@]}" add-engineer 2>/dev/null || status=$?
[ "$status" -eq 64 ] || fail "a missing name is no usage error (exit $status)"
"$admin" "${store[@]}" remove-engineer ada || fail "remove-engineer"
[ -z "$("$admin" "${store[@]}" engineers)" ] || fail "the engineer is still listed"
# The line's commands need a central server in the settings; none is guessed.
: >"$dir/none.ini"
status=0
"$admin" --settings "$dir/none.ini" line-profiles 2>"$dir/err" || status=$?
[ "$status" -eq 1 ] || fail "line-profiles without a central server (exit $status)"
grep -q "no central server configured" "$dir/err" || fail "no reason given: $(cat "$dir/err")"
echo "admin_test: PASS"

#!/usr/bin/env bash
# tarnwick-admin's accounts: the first account without authority, every later change with an
# engineer's name and password, each change and each wrong authority an audit record on the
# station's chain with no password in it; names one account whatever their case, invisible and
# non-UTF-8 names refused; the line's commands refused without a central server.
# Usage: admin_test.sh TARNWICK_ADMIN
set -euo pipefail
admin=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
db="$dir/results.sqlite"
store=(--results "$db")
fail() {
    echo "admin_test: FAILED: $*" >&2
    exit 1
}
audit() {
    sqlite3 -separator '|' "$db" "SELECT kind, actor, detail FROM audit ORDER BY chain_seq"
}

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

# Each case: what it is, the standard input, the expected exit status, the engineers listed after
# it (comma-separated), the audit record it adds ("kind|actor|detail", or "" for none), a text
# its error output holds (or ""), then the command's arguments.
zwsp=$'al\u200bice'
notutf8=$'al\xffice'
cases=(
    "first account|correct horse\n|0|ada|engineer_added|(first account)|{\"name\":\"ada\"}||add-engineer ada"
    "second without authority|battery staple\n|1|ada||||needs an engineer's authority|add-engineer eve"
    "wrong authority|wrong horse\nbattery staple\n|1|ada|wrong_password|ada|{\"attempt\":1,\"command\":\"add-engineer\",\"name\":\"eve\"}|wrong name or password|add-engineer eve --as ada"
    "unknown authority|correct horse\nbattery staple\n|1|ada|wrong_password|mallory|{\"attempt\":2,\"command\":\"add-engineer\",\"name\":\"eve\"}|wrong name or password|add-engineer eve --as mallory"
    "right authority|correct horse\nbattery staple\n|0|ada,alice|engineer_added|ada|{\"name\":\"alice\"}||add-engineer alice --as ADA"
    "same name in capitals|correct horse\nbattery staple\n|1|ada,alice||||exists already|add-engineer ALICE --as ada"
    "zero-width space|correct horse\nbattery staple\n|1|ada,alice||||invisible or control character (U+200B)|add-engineer $zwsp --as ada"
    "not UTF-8|correct horse\nbattery staple\n|1|ada,alice||||not UTF-8|add-engineer $notutf8 --as ada"
    "set-password without authority|tr0ub4dor&3\n|1|ada,alice||||needs an engineer's authority|set-password alice"
    "set-password, wrong authority|battery staplE\ntr0ub4dor&3\n|1|ada,alice|wrong_password|alice|{\"attempt\":3,\"command\":\"set-password\",\"name\":\"alice\"}|wrong name or password|set-password alice --as alice"
    "set-password|battery staple\ntr0ub4dor&3\n|0|ada,alice|engineer_password_changed|alice|{\"name\":\"alice\"}||set-password Alice --as alice"
    "old password gone|battery staple\nbattery staple\n|1|ada,alice|wrong_password|alice|{\"attempt\":4,\"command\":\"set-password\",\"name\":\"alice\"}|wrong name or password|set-password alice --as alice"
    "remove without authority||1|ada,alice||||needs an engineer's authority|remove-engineer ada"
    "remove, wrong authority|correct horsE\n|1|ada,alice|wrong_password|ada|{\"attempt\":5,\"command\":\"remove-engineer\",\"name\":\"ada\"}|wrong name or password|remove-engineer ada --as ada"
    "remove|tr0ub4dor&3\n|0|alice|engineer_removed|alice|{\"engineers_left\":1,\"name\":\"ada\"}||remove-engineer ADA --as alice"
    "removed one's authority|correct horse\n|1|alice|wrong_password|ada|{\"attempt\":6,\"command\":\"remove-engineer\",\"name\":\"alice\"}|wrong name or password|remove-engineer alice --as ada"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r what input want listed kind actor detail text args <<<"$entry"
    before=$(audit | wc -l)
    status=0
    # shellcheck disable=SC2086 # the arguments are words on purpose
    printf "$input" | "$admin" "${store[@]}" --password-stdin $args >"$dir/out" 2>"$dir/err" ||
        status=$?
    [ "$status" -eq "$want" ] || fail "$what: exit $status, not $want: $(cat "$dir/err")"
    [ "$("$admin" "${store[@]}" engineers | paste -sd, -)" = "$listed" ] ||
        fail "$what: engineers $("$admin" "${store[@]}" engineers | paste -sd, -), not $listed"
    added=$(audit | tail -n +"$((before + 1))")
    expected=""
    [ -z "$kind" ] || expected="$kind|$actor|$detail"
    [ "$added" = "$expected" ] || fail "$what: audit records \"$added\", not \"$expected\""
    [ -z "$text" ] || grep -qF "$text" "$dir/err" || fail "$what: error output $(cat "$dir/err")"
    [ "$want" -ne 0 ] || [ ! -s "$dir/err" ] || fail "$what: error output $(cat "$dir/err")"
    [ "$(wc -l <"$dir/err")" -le 1 ] || fail "$what: more than one line: $(cat "$dir/err")"
done
# The last engineer goes with authority, and the store says it has none.
printf 'tr0ub4dor&3\n' | "$admin" "${store[@]}" --password-stdin remove-engineer alice --as alice \
    >"$dir/out" || fail "the last engineer is not removed"
grep -q "no engineers now" "$dir/out" || fail "no word of an empty store: $(cat "$dir/out")"
[ -z "$("$admin" "${store[@]}" engineers)" ] || fail "the last engineer is still listed"
# No password, and no hash, in any audit record.
for secret in 'correct horse' 'battery staple' 'tr0ub4dor' 'wrong horse' '$argon2id'; do
    ! sqlite3 "$db" "SELECT * FROM audit" | grep -qF "$secret" || fail "\"$secret\" is in the audit"
done
# The line's commands need a central server in the settings; none is guessed.
: >"$dir/none.ini"
status=0
"$admin" --settings "$dir/none.ini" line-profiles 2>"$dir/err" || status=$?
[ "$status" -eq 1 ] || fail "line-profiles without a central server (exit $status)"
grep -q "no central server configured" "$dir/err" || fail "no reason given: $(cat "$dir/err")"
echo "admin_test: PASS"

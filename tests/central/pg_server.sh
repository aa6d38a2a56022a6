#!/usr/bin/env bash
# A throwaway PostgreSQL server for the central store's tests and benchmarks: a cluster in a
# temporary folder, listening on 127.0.0.1 at a free port, with a password that only a PostgreSQL
# password file holds. Run as root, the server runs as the unprivileged user "nobody".
#
#   pg_server.sh setup STATE     create the cluster, start it, write STATE (a shell file naming the
#                                folder, port, user and password file)
#   pg_server.sh start STATE     start it again on the same port (no-op when running; a paused
#                                server runs again)
#   pg_server.sh stop STATE      stop it (fast shutdown)
#   pg_server.sh kill STATE      stop it at once, as a crash would (immediate shutdown)
#   pg_server.sh pause STATE     freeze it (SIGSTOP to the postmaster and every child): alive to
#                                the kernel, which still accepts connections and answers
#                                keepalives, but answering nothing
#   pg_server.sh resume STATE    let it run again (SIGCONT)
#   pg_server.sh listen STATE ADDRESS CIDR
#                                listen also on ADDRESS and let logins from CIDR in with a
#                                password, from now on; restarts the server
#   pg_server.sh cleanup STATE   stop it and remove the folder and STATE
#   pg_server.sh tls STATE CERT KEY
#                                serve TLS with this certificate and key (PEM) from now on, beside
#                                plain connections; restarts the server
set -euo pipefail
cmd=${1:?command}
state=${2:?state file}
bindir=${PG_BINDIR:-$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)}
[ -x "$bindir/initdb" ] || { echo "pg_server.sh: no PostgreSQL server (install the postgresql package)" >&2; exit 1; }

as_owner() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u nobody -- "$@"
    else
        "$@"
    fi
}

is_running() {
    as_owner "$bindir/pg_ctl" -D "$PG_DIR/data" status >/dev/null 2>&1
}

start_on() {
    as_owner "$bindir/pg_ctl" -D "$PG_DIR/data" -l "$PG_DIR/server.log" -w -t 60 \
        -o "-p $1 -c listen_addresses=${PG_LISTEN:-127.0.0.1} -c unix_socket_directories=$PG_DIR" \
        start >/dev/null
}

# The postmaster's process id, while it runs.
postmaster_pid() {
    [ -f "$PG_DIR/data/postmaster.pid" ] && head -n 1 "$PG_DIR/data/postmaster.pid"
}

# The postmaster and its children (the backends, the writers), postmaster first: stopped in that
# order, it forks no child that escapes the signal.
server_pids() {
    local parent
    parent=$(postmaster_pid) || return 0
    [ -n "$parent" ] || return 0
    echo "$parent"
    # Field 4 is the parent; the command name (field 2) of a server process holds no space. A
    # process that ends meanwhile is skipped by cat.
    cat /proc/[0-9]*/stat 2>/dev/null | awk -v p="$parent" '$4 == p { print $1 }' || true
}

# A frozen server would ignore the signals pg_ctl sends: it runs again first.
resume_server() {
    local pid
    for pid in $(server_pids); do kill -CONT "$pid" 2>/dev/null || true; done
}

# Stops the server that STATE names, at once, and removes its folder and STATE.
remove_server() {
    [ -f "$state" ] || return 0
    source "$state"
    resume_server
    ! is_running || as_owner "$bindir/pg_ctl" -D "$PG_DIR/data" -m immediate -w stop >/dev/null || true
    rm -rf "$PG_DIR" "$PG_PASSFILE" "$state"
}

case "$cmd" in
setup)
    # A server an earlier setup left running (a repeated test run starts its fixture again before
    # the cleanup of the last) goes first: one STATE, one server.
    remove_server
    dir=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-pg.XXXXXX")
    chmod 700 "$dir"
    password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
    printf '%s\n' "$password" > "$dir/pwfile"
    [ "$(id -u)" -eq 0 ] && chown -R nobody "$dir"
    PG_DIR=$dir
    as_owner "$bindir/initdb" -D "$dir/data" -U tarnwick --pwfile="$dir/pwfile" \
        --auth-local=scram-sha-256 --auth-host=scram-sha-256 -E UTF8 --no-locale >/dev/null
    rm -f "$dir/pwfile"
    # The test process (perhaps root) reads the password file; libpq wants it private to its reader.
    passfile=$(mktemp "${TMPDIR:-/tmp}/tarnwick-pgpass.XXXXXX")
    port=""
    for attempt in $(seq 1 40); do
        candidate=$(( 20000 + (RANDOM % 30000) ))
        if start_on "$candidate" 2>/dev/null; then port=$candidate; break; fi
    done
    [ -n "$port" ] || { echo "pg_server.sh: no free port found" >&2; cat "$dir/server.log" >&2; exit 1; }
    printf '127.0.0.1:%s:*:tarnwick:%s\n' "$port" "$password" > "$passfile"
    chmod 600 "$passfile"
    {
        printf 'PG_DIR=%q\n' "$dir"
        printf 'PG_PORT=%q\n' "$port"
        printf 'PG_USER=tarnwick\n'
        printf 'PG_PASSFILE=%q\n' "$passfile"
    } > "$state"
    ;;
start)
    source "$state"
    resume_server
    is_running || start_on "$PG_PORT"
    ;;
stop)
    source "$state"
    resume_server
    ! is_running || as_owner "$bindir/pg_ctl" -D "$PG_DIR/data" -m fast -w stop >/dev/null
    ;;
kill)
    source "$state"
    resume_server
    ! is_running || as_owner "$bindir/pg_ctl" -D "$PG_DIR/data" -m immediate -w stop >/dev/null
    ;;
pause)
    source "$state"
    for pid in $(server_pids); do kill -STOP "$pid" 2>/dev/null || true; done
    ;;
resume)
    source "$state"
    resume_server
    ;;
listen)
    source "$state"
    address=${3:?address}
    cidr=${4:?network}
    resume_server
    printf 'host all all %s scram-sha-256\n' "$cidr" >> "$PG_DIR/data/pg_hba.conf"
    password=$(head -n 1 "$PG_PASSFILE" | cut -d: -f5-)
    printf '%s:%s:*:tarnwick:%s\n' "$address" "$PG_PORT" "$password" >> "$PG_PASSFILE"
    printf 'PG_LISTEN=%q\n' "127.0.0.1,$address" >> "$state"
    PG_LISTEN=127.0.0.1,$address
    ! is_running || as_owner "$bindir/pg_ctl" -D "$PG_DIR/data" -m fast -w stop >/dev/null
    start_on "$PG_PORT"
    ;;
tls)
    source "$state"
    resume_server
    cp "${3:?certificate}" "$PG_DIR/data/server.crt"
    cp "${4:?key}" "$PG_DIR/data/server.key"
    chmod 600 "$PG_DIR/data/server.key"
    [ "$(id -u)" -eq 0 ] && chown nobody "$PG_DIR/data/server.crt" "$PG_DIR/data/server.key"
    grep -qx 'ssl = on' "$PG_DIR/data/postgresql.conf" || echo 'ssl = on' >> "$PG_DIR/data/postgresql.conf"
    ! is_running || as_owner "$bindir/pg_ctl" -D "$PG_DIR/data" -m fast -w stop >/dev/null
    start_on "$PG_PORT"
    ;;
cleanup)
    remove_server
    ;;
*)
    echo "pg_server.sh: unknown command $cmd" >&2
    exit 2
    ;;
esac

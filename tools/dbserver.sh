#!/usr/bin/env bash
# A private MariaDB server in a folder of its own (never the system's server).
#   tools/dbserver.sh start DIR   -> starts it (if not running) and prints its settings as shell exports
#   tools/dbserver.sh start DIR keep -> the same, and a keeper starts it again on its port should it end
#                                       without being stopped; DIR/keeper.log says when and why
#   tools/dbserver.sh stop DIR
#   tools/dbserver.sh env DIR     -> prints the exports of a running server
# User `panel` (password `panel`) has every right, over the socket and over TCP on 127.0.0.1.
# PANEL_DB_SERVER_OPTIONS adds server options (e.g. an sql_mode or TLS files) to a server being started.
# PANEL_DB_WAIT_S bounds the wait for a starting server to answer and for a stopping one to end (180 s: room
# for a loaded two-core machine running the sanitizer build); a start that gives up says what it waited for.
set -euo pipefail

cmd=${1:?usage: dbserver.sh start|stop|env DIR [keep]}
dir=$(realpath -m "${2:?usage: dbserver.sh start|stop|env DIR [keep]}")
keep=${3:-}
sock="$dir/mysqld.sock"
pidfile="$dir/mysqld.pid"
portfile="$dir/port"
stopping="$dir/stopping"

# The pid file's process, and only while it is this folder's server: a pid file left by a server that was
# killed can name a later, unrelated process once the numbers come round.
server_pid() {
    local pid
    pid=$(cat "$pidfile" 2>/dev/null) || return 1
    [ -n "$pid" ] && { tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null | grep -qF -- "--datadir=$dir/data " && echo "$pid"
}
running() { server_pid >/dev/null; }

wait_s=${PANEL_DB_WAIT_S:-180}
# Seconds since boot: a monotonic clock, so a clock set meanwhile does not stretch or cut the waits.
now() { local up; read -r up _ </proc/uptime; echo "${up%.*}"; }

print_env() {
    echo "export PANEL_TEST_DB_SOCKET=$sock"
    echo "export PANEL_TEST_DB_PORT=$(cat "$portfile")"
    echo "export PANEL_TEST_DB_USER=panel"
    echo "export PANEL_TEST_DB_PASSWORD=panel"
}

# A port below the kernel's range for outgoing connections: a port taken from that range can be in use as
# the local end of some other connection (tests open thousands) while nothing listens on it.
free_port() {
    local p lo=32768 hi=60999 first=30000 end=50000
    read -r lo hi </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
    if [ "$lo" -gt 21000 ]; then first=20000; end=$lo
    elif [ "$hi" -lt 64000 ]; then first=$((hi + 1)); end=65536
    fi
    for _ in $(seq 1 50); do
        p=$(( first + RANDOM % (end - first) ))
        if ! (exec 3<>/dev/tcp/127.0.0.1/$p) 2>/dev/null; then echo "$p"; return; fi
    done
    echo "no free port" >&2; exit 1
}

case "$cmd" in
start)
    if running; then print_env; exit 0; fi
    mkdir -p "$dir"
    if [ ! -d "$dir/data/mysql" ]; then
        rm -rf "$dir/data"
        mariadb-install-db --no-defaults --datadir="$dir/data" --user=root \
            --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1
    fi
    # A port can still be taken between the look and the server's bind: then another port, a few times.
    rm -f "$stopping"
    for try in 1 2 3 4 5; do
        # A keeper's restart keeps the port the tests were given.
        if [ -n "${PANEL_DB_PORT:-}" ]; then port=$PANEL_DB_PORT; else port=$(free_port); fi
        echo "$port" >"$portfile"
        log_at=$(stat -c %s "$dir/error.log" 2>/dev/null || echo 0)
        # Native (io_uring) I/O is off: in containers its limits can make the server abort mid-run, and every
        # test after that fails for want of a server.
        mariadbd --no-defaults --datadir="$dir/data" --socket="$sock" --port="$port" \
            --bind-address=127.0.0.1 --pid-file="$pidfile" --user=root \
            --log-error="$dir/error.log" --innodb-buffer-pool-size=64M --innodb-log-file-size=48M \
            --innodb-flush-log-at-trx-commit=2 --innodb-use-native-aio=0 --max-connections=500 \
            --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci ${PANEL_DB_SERVER_OPTIONS:-} >/dev/null 2>&1 &
        server=$!
        give_up=$(( $(now) + wait_s ))
        until mariadb --no-defaults --socket="$sock" -uroot -e 'select 1' >/dev/null 2>&1; do
            if ! kill -0 "$server" 2>/dev/null; then
                if [ "$try" -lt 5 ] && tail -c +"$((log_at + 1))" "$dir/error.log" 2>/dev/null | grep -q "Address already in use"; then
                    echo "database server in $dir: port $port taken meanwhile, trying another" >&2
                    continue 2
                fi
                echo "database server in $dir ended while starting; the end of $dir/error.log:" >&2
                tail -n 20 "$dir/error.log" >&2 || true
                exit 1
            fi
            if [ "$(now)" -ge "$give_up" ]; then
                echo "database server in $dir did not answer on $sock within $wait_s s (PANEL_DB_WAIT_S); stopped it." \
                     "The end of $dir/error.log:" >&2
                tail -n 20 "$dir/error.log" >&2 || true
                kill -9 "$server" 2>/dev/null || true
                exit 1
            fi
            sleep 0.1
        done
        break
    done
    mariadb --no-defaults --socket="$sock" -uroot -e "
        CREATE USER IF NOT EXISTS 'panel'@'localhost' IDENTIFIED BY 'panel';
        CREATE USER IF NOT EXISTS 'panel'@'127.0.0.1' IDENTIFIED BY 'panel';
        GRANT ALL ON *.* TO 'panel'@'localhost' WITH GRANT OPTION;
        GRANT ALL ON *.* TO 'panel'@'127.0.0.1' WITH GRANT OPTION;" \
        || { echo "database server in $dir answered but refused the test user, see $dir/error.log" >&2; exit 1; }
    if [ "$keep" = keep ]; then
        # Watches the server; an end nobody asked for is written down with the server's last words and the
        # free disk, and the server started again. Its output goes to its log only: the caller reads ours.
        (
            pid=$(server_pid) || exit 0
            while kill -0 "$pid" 2>/dev/null; do sleep 1; done
            [ -f "$stopping" ] && exit 0
            {
                echo "$(date '+%F %T') the database server (pid $pid) ended without being stopped;" \
                     "free disk: $(df -h --output=avail "$dir" | tail -1 | tr -d ' '); the end of its log:"
                tail -n 15 "$dir/error.log" | sed 's/^/    /'
            } >>"$dir/keeper.log"
            PANEL_DB_PORT=$(cat "$portfile") "$0" start "$dir" keep >/dev/null 2>>"$dir/keeper.log" \
                && echo "$(date '+%F %T') started again" >>"$dir/keeper.log"
        ) </dev/null >/dev/null 2>&1 &
    fi
    print_env
    ;;
stop)
    touch "$stopping" 2>/dev/null || true
    if pid=$(server_pid); then
        kill "$pid" 2>/dev/null || true
        give_up=$(( $(now) + wait_s ))
        while kill -0 "$pid" 2>/dev/null && [ "$(now)" -lt "$give_up" ]; do sleep 0.1; done
        if kill -0 "$pid" 2>/dev/null; then
            echo "database server in $dir did not stop within $wait_s s, killed it" >&2
            kill -9 "$pid" 2>/dev/null || true
        fi
    fi
    ;;
env)
    running || { echo "not running" >&2; exit 1; }
    print_env
    ;;
*) echo "usage: dbserver.sh start|stop|env DIR" >&2; exit 2 ;;
esac

#!/usr/bin/env bash
# The demo: build the panel, start a private MariaDB whose data persists under var/ (the demo plant is
# loaded on first start), the field simulators on pseudo-terminals, a local exchange server (HTTP and FTP
# over var/server, the database `general` on the same MariaDB), then the panel. Stopping the panel (or
# Ctrl+C) stops everything this script started.
#   ./run.sh                          windowed when a display exists, else offscreen with a screenshot
#   ./run.sh --screenshot F --quit-after S   any panel options are passed on
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)
PY=/usr/bin/python3

tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target substation-panel fieldsim drawscheme

mkdir -p var/gpio/gpio17 var/dev var/server/myprog var/server/config var/server/images var/server/niz
touch var/gpio/export var/gpio/unexport var/gpio/gpio17/direction

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  "$root/tools/dbserver.sh" stop "$root/var/db"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

eval "$(tools/dbserver.sh start var/db)"
sql() { mariadb --no-defaults --socket="$PANEL_TEST_DB_SOCKET" -upanel -ppanel "$@"; }

if [ ! -f var/db/demo-loaded ]; then
  sql -e "CREATE DATABASE IF NOT EXISTS niz CHARACTER SET utf8mb4; CREATE DATABASE IF NOT EXISTS general CHARACTER SET utf8mb4;"
  sql niz <sql/niz.sql
  sql niz <sql/demo.sql
  # 60 days of the demo plant's past, from the same plant model the simulators play: the minute archive
  # (graphs, F3 with code 1111), the heat meter's daily archive and the alarm journal, so the graphs and both
  # reports ("Отчёты") have content on the first start
  sql niz <sql/panel.sql
  build/fieldsim --history 60 >var/history.tsv
  build/fieldsim --meter-history 60 >var/meter.tsv
  build/fieldsim --alarm-history 60 >var/alarms.tsv
  sql --local-infile=1 niz -e "LOAD DATA LOCAL INFILE '$root/var/history.tsv' INTO TABLE localarchive (id, dt, value);
    LOAD DATA LOCAL INFILE '$root/var/meter.tsv' INTO TABLE bkt7_sutki (dt, V1, V2, BHP, BOC, sended);
    LOAD DATA LOCAL INFILE '$root/var/alarms.tsv' INTO TABLE alarm CHARACTER SET utf8mb4 (alarm, \`datetime\`, \`type\`, color)"
  rm -f var/history.tsv var/meter.tsv var/alarms.tsv
  sql general <sql/general.sql
  touch var/db/demo-loaded
fi
[ -f var/pic.jpg ] || build/drawscheme var/pic.jpg

# Waits until FILE has N lines (a child printing its ports or paths), or gives up after 15 s.
wait_lines() {
  for _ in $(seq 1 150); do
    [ "$(wc -l <"$1")" -ge "$2" ] && return 0
    sleep 0.1
  done
  echo "run.sh: $3 did not start:"; cat "$1" "$1.err" 2>/dev/null; exit 1
}

# The field devices play the demo substation: a rack of three modules (temperatures, pressures, pumps and
# valves) asking for setpoints every 5th message, the heat meter (60 archive days, every 7th missing) and
# the energy meter with totals that grow with the flows, and the watchdog.
rack="rack:slot=1/8/6,slot=2/8/6,slot=3/8/6,ask=5,plant"
build/fieldsim --link var/dev --device "$rack" --device bkt:plant --device mkts:plant --device wdt \
  >var/fieldsim.out 2>var/fieldsim.out.err &
pids+=($!)
wait_lines var/fieldsim.out 4 "the field simulator"
sql niz -e "DELETE FROM modem; INSERT INTO modem (name, device) VALUES
  ('corzina', '$root/var/dev/rack'), ('bkt', '$root/var/dev/bkt'), ('mkts', '$root/var/dev/mkts'), ('wdt', '$root/var/dev/wdt');"

# What the central server offers for download.
for f in vnc-win.exe vnc-pi.deb vnc-lnx32.deb vnc-lnx64.deb pultix-vin pultix pultix-lnx pultix-lnx64; do
  [ -f "var/server/myprog/$f" ] || echo "demo download $f" >"var/server/myprog/$f"
done
[ -f var/server/config/my.conf ] || printf 'sudo systemctl restart substation-panel\nsudo reboot\n' >var/server/config/my.conf
[ -f var/server/images/CTP5.jpg ] || cp var/pic.jpg var/server/images/CTP5.jpg
EXCHANGE_FTP_PASSWORD=panel $PY tools/exchange_server.py "$root/var/server" panel >var/exchange.out 2>var/exchange.out.err &
pids+=($!)
wait_lines var/exchange.out 2 "the exchange server"
http_port=$(awk '$1 == "HTTP" {print $2}' var/exchange.out)
ftp_port=$(awk '$1 == "FTP" {print $2}' var/exchange.out)

# A broker of the demo's own for the panel's MQTT topics (never the system's service).
mqtt_port=$($PY -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$mqtt_port" >var/mosquitto.conf
/usr/sbin/mosquitto -c "$root/var/mosquitto.conf" >var/mosquitto.out 2>&1 &
pids+=($!)

cat >var/panel.conf <<CONF
[General]
LocalDbSocket=$PANEL_TEST_DB_SOCKET
LocalDbUser=panel
LocalDbPassword=panel
LocalDbName=niz
ServerHost=127.0.0.1
ServerDbPort=$PANEL_TEST_DB_PORT
ServerDbUser=panel
ServerDbPassword=panel
ServerDbName=general
HttpPort=$http_port
FtpPort=$ftp_port
FtpUser=panel
FtpPassword=panel
StartupDelayMs=0
GpioRoot=$root/var/gpio
RebootCommand=echo the demo does not reboot
ProgramDir=$root/var
DbDataDir=$root/var/db/data/niz
MqttHost=127.0.0.1
MqttPort=$mqtt_port
ModbusPort=${MODBUS_PORT:-1502}
CONF
chmod 600 var/panel.conf
echo "devices: $(tr '\n' ' ' <var/fieldsim.out)"
echo "exchange server: HTTP 127.0.0.1:$http_port, FTP 127.0.0.1:$ftp_port (folder var/server), MySQL 127.0.0.1:$PANEL_TEST_DB_PORT"
echo "MQTT: mosquitto_sub -h 127.0.0.1 -p $mqtt_port -t 'substation/#' -v    Modbus TCP: 127.0.0.1:${MODBUS_PORT:-1502}"

cd var
args=("$@")
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  [ ${#args[@]} -eq 0 ] && args=(--windowed --echo-log)
else
  # a panel-sized offscreen screen (the offscreen default is 800x800)
  echo '{"screens":[{"name":"panel","x":0,"y":0,"width":1280,"height":800,"logicalDpiX":96,"logicalDpiY":96,"dpr":1}]}' >screen.json
  export QT_QPA_PLATFORM="offscreen:configfile=$root/var/screen.json"
  if [ ${#args[@]} -eq 0 ]; then
    args=(--screenshot "$root/var/screenshot.png" --quit-after 30 --echo-log)
    echo "no display: the panel runs offscreen and saves var/screenshot.png after 30 s"
  fi
fi
status=0
"$root/build/substation-panel" --config "$root/var/panel.conf" "${args[@]}" || status=$?
exit $status

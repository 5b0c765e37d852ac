#!/usr/bin/env bash
# Main job: build the panel, start a private MariaDB whose data persists under var/,
# load the schema and the demo plant on first start, write a settings file, start the panel.
#   ./run.sh                          windowed when a display exists, else offscreen with a screenshot
#   ./run.sh --screenshot F --quit-after S   any panel options are passed on
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)

tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"

mkdir -p var/gpio/gpio17
touch var/gpio/export var/gpio/unexport var/gpio/gpio17/direction
eval "$(tools/dbserver.sh start var/db)"
cleanup() { "$root/tools/dbserver.sh" stop "$root/var/db"; }
trap cleanup EXIT

if [ ! -f var/db/demo-loaded ]; then
  mariadb --no-defaults --socket="$PANEL_TEST_DB_SOCKET" -upanel -ppanel -e \
    "CREATE DATABASE IF NOT EXISTS niz CHARACTER SET utf8mb4; CREATE DATABASE IF NOT EXISTS general CHARACTER SET utf8mb4;"
  mariadb --no-defaults --socket="$PANEL_TEST_DB_SOCKET" -upanel -ppanel niz <sql/niz.sql
  [ -f sql/demo.sql ] && mariadb --no-defaults --socket="$PANEL_TEST_DB_SOCKET" -upanel -ppanel niz <sql/demo.sql
  mariadb --no-defaults --socket="$PANEL_TEST_DB_SOCKET" -upanel -ppanel general <sql/general.sql
  touch var/db/demo-loaded
fi

if [ -x build/drawscheme ] && [ ! -f var/pic.jpg ]; then build/drawscheme var/pic.jpg; fi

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
StartupDelayMs=0
GpioRoot=$root/var/gpio
RebootCommand=echo the demo does not reboot
ProgramDir=$root/var
DbDataDir=$root/var/db/data/niz
CONF
chmod 600 var/panel.conf

cd var
args=("$@")
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  [ ${#args[@]} -eq 0 ] && args=(--windowed --echo-log)
else
  # a panel-sized offscreen screen (the offscreen default is 800x800)
  echo '{"screens":[{"name":"panel","x":0,"y":0,"width":1280,"height":800,"logicalDpiX":96,"logicalDpiY":96,"dpr":1}]}' >screen.json
  export QT_QPA_PLATFORM="offscreen:configfile=$root/var/screen.json"
  if [ ${#args[@]} -eq 0 ]; then
    args=(--screenshot "$root/var/screenshot.png" --quit-after 15 --echo-log)
    echo "no display: the panel runs offscreen and saves var/screenshot.png after 15 s"
  fi
fi
"$root/build/substation-panel" --config "$root/var/panel.conf" "${args[@]}"

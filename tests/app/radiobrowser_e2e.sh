#!/usr/bin/env bash
# The whole program with the Radio Browser directory as its station source, under a
# private Xvfb: the demo directory answers the API (its catalog and a live Icecast tone
# station fed by ffmpeg), a dead server listed first must be failed over. The list fills
# with the directory's stations and their favicons; a click on a genre asks for that tag;
# Find with a name the list lacks asks the directory for it; Home selects the one station
# found and Enter plays it in the built-in player (a WAV sink): the tone is heard and the
# play counted.
#   radiobrowser_e2e.sh BUILD_DIR
set -u
build=$1
program=$build/src/app/dialwise
directory=$build/tools/directory/dialwise-directory
e2e_name=radiobrowser-e2e
. "$(dirname "$0")/../support/e2e.sh"
e2e_on_fail() { [ -n "${tmp:-}" ] && [ -f "$tmp/dw.log" ] && tail -n 30 "$tmp/dw.log"; }
command -v icecast2 >/dev/null || missing icecast2 icecast2
command -v ffmpeg >/dev/null || missing ffmpeg ffmpeg
command -v Xvfb >/dev/null || missing Xvfb xvfb
command -v xdotool >/dev/null || missing xdotool xdotool
command -v curl >/dev/null || missing curl curl

e2e_tmpdir 755

# --- a live tone station on Icecast
ice_port=$(free_port)
pass=pw$RANDOM$RANDOM
mkdir -p "$tmp/icecast"
owner=""
if [ "$(id -u)" -eq 0 ]; then
    chown nobody "$tmp/icecast"
    owner="<changeowner><user>nobody</user><group>nogroup</group></changeowner>"
fi
cat >"$tmp/icecast.xml" <<XML
<icecast><location>Test</location><admin>test@localhost</admin>
<limits><clients>20</clients><sources>2</sources></limits>
<authentication><source-password>$pass</source-password><admin-user>admin</admin-user><admin-password>$pass</admin-password></authentication>
<hostname>127.0.0.1</hostname>
<listen-socket><port>$ice_port</port><bind-address>127.0.0.1</bind-address></listen-socket>
<paths><basedir>/usr/share/icecast2</basedir><logdir>$tmp/icecast</logdir><webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>
<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>2</loglevel></logging>
<security><chroot>0</chroot>$owner</security></icecast>
XML
icecast2 -c "$tmp/icecast.xml" >"$tmp/icecast.out" 2>&1 &
pids+=($!)
wait_for 20 port_open "$ice_port" || fail "icecast2 does not listen"
ffmpeg -nostdin -loglevel error -re -f lavfi -i "sine=frequency=440:sample_rate=44100" -ac 2 \
    -c:a libmp3lame -b:a 128k -content_type audio/mpeg -ice_name "Loopback Tone" \
    -ice_genre "Tone Test" -f mp3 "icecast://source:$pass@127.0.0.1:$ice_port/tone.mp3" \
    >"$tmp/ffmpeg.log" 2>&1 &
pids+=($!)

# --- the directory, answering the API from its catalog and the live station
dir_port=$(free_port)
"$directory" --listen "127.0.0.1:$dir_port" --db :memory: --icecast "http://127.0.0.1:$ice_port" --poll 1 \
    >"$tmp/directory.log" 2>&1 &
pids+=($!)
wait_for 20 port_open "$dir_port" || fail "the directory does not listen"
tone_listed() { curl -s "http://127.0.0.1:$dir_port/json/stations/search?name=loopback" | grep -q "Loopback Tone"; }
wait_for 30 tone_listed || fail "the directory does not list the tone station"

# --- the display
e2e_xvfb

# --- the program: no list server set, so the directory is the source
dead=$(free_port)
mkdir -p "$tmp/home"
env -u DIALWISE_LIST_HOST QT_QPA_PLATFORM=xcb DIALWISE_HOME="$tmp/home" DIALWISE_DEBUGLOG="$tmp/dw.log" \
    DIALWISE_DIALOGS=auto DIALWISE_NO_BROWSER=1 DIALWISE_FREE_RESOURCES=100,100,100 \
    DIALWISE_RADIOBROWSER="http://127.0.0.1:$dead, http://127.0.0.1:$dir_port" \
    DIALWISE_CHAT_HOST="127.0.0.1:$dead" DIALWISE_WEB_SITE="http://127.0.0.1:$dir_port" \
    DIALWISE_AUDIO_SINK="wav:$tmp/heard.wav" "$program" >"$tmp/dw.out" 2>&1 &
app=$!
pids+=("$app")
completes() { local n; n=$(grep -c "Updates complete:" "$tmp/dw.log" 2>/dev/null); echo "${n:-0}"; }
rows_of() { grep "Updates complete:" "$tmp/dw.log" | sed -n "${1}p" | sed -E 's/.*servers, ([0-9]+) rows.*/\1/'; }
at_least() { [ "$(completes)" -ge "$1" ]; }

wait_for 120 at_least 1 || fail "the first refresh did not complete"
rows=$(rows_of 1)
[ "${rows:-0}" -ge 300 ] || fail "the most played stations: only ${rows:-0} rows"
grep -q "Radio Browser: GET http://127.0.0.1:$dir_port/json/stations/search?hidebroken=true&order=clickcount&reverse=true" "$tmp/dw.log" ||
    fail "no request for the most played stations"
echo "first refresh: $rows rows"
tags_read() { grep -Eq "Radio Browser: [1-9][0-9]* tags" "$tmp/dw.log"; }
wait_for 20 tags_read || fail "the genre panel's counts were not asked for"

window_of() { xdotool search --all --pid "$app" --name '^Dialwise$' 2>/dev/null | head -1; }
wait_for 30 test -n "$(window_of)" || fail "no main window"
win=$(window_of)
xdotool windowmove "$win" 0 0
xdotool windowraise "$win"
sleep 1
# The rows on screen show the stations' favicons: fetched from the directory, kept as PNG.
favicons() { [ "$(find "$tmp/home/buttons" -name 'rb-*.png' 2>/dev/null | wc -l)" -ge 4 ]; }
wait_for 30 favicons || fail "no favicons kept: $(grep 'Bitmap cache' "$tmp/dw.log" | tail -3)"
file "$(find "$tmp/home/buttons" -name 'rb-*.png' | head -1)" | grep -q 'PNG image data' ||
    fail "a kept favicon is no PNG"
echo "favicons: $(find "$tmp/home/buttons" -name 'rb-*.png' | wc -l) kept"
sleep 1
# RB_E2E_SHOT=FILE keeps a picture of the window with the first list (docs/radio-browser.png).
[ -n "${RB_E2E_SHOT:-}" ] && import -window "$win" "$RB_E2E_SHOT"

# --- a click on the genre "Blues" (the fourth entry of the genre list, under "(All Servers)")
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool mousemove --window "$win" 30 250 click 1
wait_for 60 at_least 2 || fail "the genre click did not refresh"
grep -q "json/stations/search?tag=blues&tagExact=true&hidebroken=true" "$tmp/dw.log" ||
    fail "no request for the tag: $(grep 'Radio Browser: GET' "$tmp/dw.log" | tail -1)"
rows=$(rows_of 2)
[ "${rows:-0}" -ge 1 ] && [ "${rows:-0}" -lt 100 ] || fail "the genre listed ${rows:-0} rows"
echo "genre Blues: $rows rows"

# --- Find with a name the list lacks: the directory is asked for it (Find works on a
# selected row: the first one is clicked)
xdotool mousemove --window "$win" 300 168 click 1
sleep 0.5
xdotool key ctrl+f
sleep 1
xdotool type --delay 20 "Loopback Tone"
xdotool key Return
wait_for 60 at_least 3 || fail "Find did not ask the directory"
grep -q "json/stations/search?name=Loopback%20Tone&" "$tmp/dw.log" || fail "no name search"
rows=$(rows_of 3)
[ "${rows:-0}" -eq 1 ] || fail "the name search listed ${rows:-0} rows"
echo "name search: $rows row"

# --- no row is current after the new list: a click below the row, Home, Enter plays it
xdotool mousemove --window "$win" 400 330 click 1
sleep 0.5
xdotool key Home
sleep 0.5
xdotool key Return
heard() { [ -f "$tmp/heard.wav" ] && [ "$(stat -c %s "$tmp/heard.wav")" -gt 400000 ]; }
wait_for 60 heard || fail "nothing heard: $(grep -i 'player\|mpv' "$tmp/dw.log" | tail -3)"
python3 - "$tmp/heard.wav" <<'PY' || fail "the tone was not heard"
import struct, sys, math
data = open(sys.argv[1], 'rb').read()
f = data.find(b'fmt ')
tag, channels, rate, _, align, bits = struct.unpack_from('<HHIIHH', data, f + 8)
if tag == 0xfffe:  # extensible: the sub-format's first two bytes are the tag
    tag = struct.unpack_from('<H', data, f + 8 + 24)[0]
pcm = data[data.find(b'data') + 8:]
n = len(pcm) // align
code = {(3, 32): '<f', (1, 16): '<h', (1, 32): '<i'}[(tag, bits)]
scale = 1.0 if tag == 3 else float(1 << (bits - 1))
# the last second, first channel
samples = [struct.unpack_from(code, pcm, align * k)[0] / scale for k in range(max(0, n - rate), n)]
rms = math.sqrt(sum(s * s for s in samples) / max(1, len(samples)))
crossings = sum(1 for a, b in zip(samples, samples[1:]) if (a < 0) != (b < 0))
freq = crossings / 2 / (len(samples) / rate)
print("heard: rms %.3f, %.0f Hz" % (rms, freq))
sys.exit(0 if rms > 0.02 and 400 < freq < 480 else 1)
PY
counted() { grep -q "Radio Browser: play of .* counted" "$tmp/dw.log"; }
wait_for 20 counted || fail "the play was not counted: $(grep 'play of' "$tmp/dw.log")"
uuid=$(grep -o "play of [0-9a-f-]* counted" "$tmp/dw.log" | head -1 | cut -d' ' -f3)
curl -s "http://127.0.0.1:$dir_port/json/stations/byuuid?uuids=$uuid" | grep -q '"name":"Loopback Tone"' ||
    fail "the play counted for another station ($uuid)"
kill "$app"
wait_for 15 bash -c "! kill -0 $app 2>/dev/null" || fail "the program did not end"
echo "PASS: listed, genre, name search, played and counted"

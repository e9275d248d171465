#!/usr/bin/env bash
# Starts the local demo world on loopback, in a temporary folder, and runs Dialwise in it:
#   scripts/demo-world.sh BUILD_DIR [dialwise arguments...]
# The world: the station directory (demo catalog, and the live Icecast stations, which list
# themselves there through the directory protocol), an Icecast server fed by ffmpeg with a
# few MP3 stations, and an IRC server for chat.
# Everything started here is stopped by its process id when Dialwise exits.
#
# Environment:
#   DIALWISE_HOME       where Dialwise keeps its state (default: a folder in the temp dir)
#   DEMO_WORLD_CLIENT   command run instead of Dialwise (it gets the same environment)
#   DEMO_WORLD_KEEP=1   keep the temporary folder (logs, configuration) afterwards
#   DEMO_WORLD_UPDATE=1 the message of the day announces an update, downloadable from the
#                       directory and from an FTP server (vsftpd) started for it
#   DEMO_WORLD_MOTD_SETTINGS=FILE  "name=value" lines pushed with the message of the day
#   DEMO_WORLD_DATA     folder kept between runs (the directory's database); default
#                       $XDG_STATE_HOME/dialwise-demo-world
#   DEMO_WORLD_CATALOG=FILE  the directory's catalog instead of the demo catalog (a big
#                       one: make-demo-catalog.py --count 100000 > FILE)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
build=$(cd "$build" && pwd)

say() { echo "demo-world: $*" >&2; }

tmp=$(mktemp -d /tmp/dialwise-demo.XXXXXX)
pids=()
names=()
cleaning=""

cleanup() {
    local rc=$?
    [ -n "$cleaning" ] && return
    cleaning=1
    trap - EXIT INT TERM
    # Newest first: listeners and sources before the servers they talk to.
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill -TERM "${pids[$i]}" 2>/dev/null || true
    done
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        local n=0
        while kill -0 "${pids[$i]}" 2>/dev/null && [ $n -lt 30 ]; do
            sleep 0.1
            n=$((n + 1))
        done
        if kill -0 "${pids[$i]}" 2>/dev/null; then
            kill -KILL "${pids[$i]}" 2>/dev/null || true
        fi
        wait "${pids[$i]}" 2>/dev/null || true
        say "stopped ${names[$i]} (pid ${pids[$i]})"
    done
    if [ "${DEMO_WORLD_KEEP:-}" = 1 ]; then
        say "kept $tmp"
    else
        rm -rf "$tmp"
    fi
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# started NAME PID: remembers a process to stop at the end.
started() {
    names+=("$1")
    pids+=("$2")
    say "started $1 (pid $2)"
}

need() {
    command -v "$1" >/dev/null 2>&1 || [ -x "/usr/sbin/$1" ] || {
        say "$1 is not installed (scripts/install-deps.sh installs it)"
        exit 1
    }
}

# A TCP port on 127.0.0.1 that nothing listens on right now.
free_port() {
    local p
    for _ in $(seq 200); do
        p=$((20000 + RANDOM % 40000))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
            echo "$p"
            return
        fi
    done
    say "no free port found"
    exit 1
}

wait_port() {
    local n=0
    until (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; do
        n=$((n + 1))
        [ $n -gt 300 ] && { say "nothing answers on port $1 ($2)"; exit 1; }
        sleep 0.1
    done
}

directory=$build/tools/directory/dialwise-directory
if [ -n "${DEMO_WORLD_CLIENT:-}" ]; then
    read -r -a client <<<"$DEMO_WORLD_CLIENT"
else
    client=("$build/src/app/dialwise")
fi
[ -x "$directory" ] || { say "$directory is not built"; exit 1; }
command -v "${client[0]}" >/dev/null 2>&1 || { say "${client[0]} is not built"; exit 1; }
for p in icecast2 ffmpeg ngircd curl; do need "$p"; done

say "temporary folder $tmp"
chmod 755 "$tmp"
mkdir -p "$tmp/icecast/log" "$tmp/ircd" "$tmp/audio"

# The song titles the stations play.
titles=("Kestrel - Golden Hour" "Mira Vale - Paper Moons" "Orbit Nine - Satellite"
    "The Lantern Keys - Slow Burn" "Juniper Lane - Open Road" "Velvet Static - Neon Rivers"
    "Atlas Bloom - Afterglow" "Blue Harbour - Long Way Home" "Lumen Drive - Second Wind")

# --- Stations of the program's own kind (dialwise-caster) -------------------------------
# name|genre|codec|sound (an ffmpeg aevalsrc expression)
own=(
    "Demo Wave Classics|Classical|mp3|0.12*sin(2*PI*(196+98*mod(floor(t/2)\,3))*t)*exp(-0.8*mod(t\,2))+0.06*sin(2*PI*392*t)"
    "Demo Wave Lounge|Lounge|msadpcm|0.1*sin(2*PI*(220+27.5*floor(mod(t\,3)))*t)+0.05*sin(2*PI*330*t)*lt(mod(t\,1)\,0.5)"
    "Demo Wave Tone Lab|Electronic|ima|0.15*sin(2*PI*440*t)*lt(mod(t\,2)\,1)+0.15*sin(2*PI*660*t)*gte(mod(t\,2)\,1)"
)
caster=$build/tools/caster/dialwise-caster
own_urls=()
if [ -x "$caster" ]; then
    cast_args=()
    k=0
    for s in "${own[@]}"; do
        IFS='|' read -r name genre codec sound <<<"$s"
        base=$tmp/audio/own-$k
        ffmpeg -nostdin -loglevel error -y -f lavfi -t 30 -i "aevalsrc=$sound:s=44100" \
            -af "pan=stereo|c0=c0|c1=c0" "$base.wav"
        printf '%s\n' "95|${titles[$((k * 3 % ${#titles[@]}))]}" "120|${titles[$(((k * 3 + 1) % ${#titles[@]}))]}" \
            "80|${titles[$(((k * 3 + 2) % ${#titles[@]}))]}" >"$base.titles"
        cast_args+=(--stream "port=0,name=$name,genre=$genre,codec=$codec,source=$base.wav,loop=30,titles=$base.titles")
        k=$((k + 1))
    done
    "$caster" "${cast_args[@]}" >"$tmp/caster.out" 2>"$tmp/caster.log" &
    started dialwise-caster $!
    for _ in $(seq 300); do
        [ "$(grep -c 'listening on' "$tmp/caster.out" 2>/dev/null || true)" -ge "${#own[@]}" ] && break
        sleep 0.1
    done
    while read -r hostport; do
        own_urls+=(--stream "http://$hostport")
    done < <(sed -n 's/^listening on \([0-9.]*:[0-9]*\)\/.*/\1\//p' "$tmp/caster.out")
fi

# --- Chat -----------------------------------------------------------------------------
irc_port=$(free_port)
chmod 777 "$tmp/ircd"
cat >"$tmp/ircd/ngircd.conf" <<EOF
[Global]
    Name = irc.demo.local
    Info = Dialwise demo world chat
    Listen = 127.0.0.1
    Ports = $irc_port
    PidFile = $tmp/ircd/ngircd.pid
    MotdPhrase = Welcome to the Dialwise demo world.
[Options]
    PAM = no
    Ident = no
    DNS = no
[Channel]
    Name = #Dialwise
    Topic = Talk about the stations of the demo world
EOF
ngircd_bin=$(command -v ngircd || echo /usr/sbin/ngircd)
"$ngircd_bin" -n -f "$tmp/ircd/ngircd.conf" >"$tmp/ircd/out.log" 2>&1 &
started ngircd $!
wait_port "$irc_port" ngircd

# --- The update's FTP mirror (DEMO_WORLD_UPDATE=1) -----------------------------------------
motd_args=()
if [ "${DEMO_WORLD_UPDATE:-}" = 1 ]; then
    need vsftpd
    ftp_port=$(free_port)
    update_name=dialwise-10.01.23-update.txt
    mkdir -p "$tmp/ftp/root/pub" "$tmp/ftp/empty"
    chmod 755 "$tmp/ftp" "$tmp/ftp/root" "$tmp/ftp/root/pub"
    printf '%s\n' listen=YES listen_address=127.0.0.1 "listen_port=$ftp_port" \
        anonymous_enable=YES "anon_root=$tmp/ftp/root" no_anon_password=YES local_enable=NO \
        write_enable=NO port_enable=YES connect_from_port_20=NO pasv_enable=YES \
        "secure_chroot_dir=$tmp/ftp/empty" seccomp_sandbox=NO background=NO ftp_username=ftp \
        >"$tmp/ftp/vsftpd.conf"
    motd_args+=(--update --update-location "ftp://127.0.0.1:$ftp_port/pub/$update_name")
fi
[ -n "${DEMO_WORLD_MOTD_SETTINGS:-}" ] && motd_args+=(--motd-settings "$DEMO_WORLD_MOTD_SETTINGS")
catalog_args=()
[ -n "${DEMO_WORLD_CATALOG:-}" ] && catalog_args=(--catalog "$DEMO_WORLD_CATALOG")

# --- The station directory -------------------------------------------------------------
data=${DEMO_WORLD_DATA:-${XDG_STATE_HOME:-$HOME/.local/state}/dialwise-demo-world}
mkdir -p "$data"
# The forum posts of older runs' file go into the database once.
old_forums=()
[ -f "$data/forums.txt" ] && old_forums=(--forums "$data/forums.txt")
"$directory" --listen 127.0.0.1:0 "${own_urls[@]}" --poll 3 \
    --motd-port 0 "${motd_args[@]}" "${catalog_args[@]}" --db "$data/directory.db" "${old_forums[@]}" \
    >"$tmp/directory.out" 2>"$tmp/directory.log" &
started dialwise-directory $!
dir_port=""
for _ in $(seq 300); do
    dir_port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$tmp/directory.out" || true)
    [ -n "$dir_port" ] && break
    sleep 0.1
done
[ -n "$dir_port" ] || { say "the directory did not start: $(cat "$tmp/directory.log")"; exit 1; }
motd_port=$(sed -n 's/.*message server on UDP port \([0-9]*\).*/\1/p' "$tmp/directory.out")
if [ "${DEMO_WORLD_UPDATE:-}" = 1 ]; then
    # The mirror holds the same file as the directory, so the announced sum fits both.
    curl -s -f -o "$tmp/ftp/root/pub/$update_name" "http://127.0.0.1:$dir_port/download/$update_name"
    chmod 644 "$tmp/ftp/root/pub/$update_name"
    "$(command -v vsftpd || echo /usr/sbin/vsftpd)" "$tmp/ftp/vsftpd.conf" >"$tmp/ftp/out.log" 2>&1 &
    started vsftpd $!
    wait_port "$ftp_port" vsftpd
fi
# --- Icecast with a few MP3 stations -------------------------------------------------
ice_port=$(free_port)
ice_pass=demo-$RANDOM$RANDOM
owner=""
if [ "$(id -u)" -eq 0 ]; then
    # icecast2 will not run as root: it becomes nobody, who must be able to write the logs.
    chown nobody "$tmp/icecast/log"
    owner="<changeowner><user>nobody</user><group>nogroup</group></changeowner>"
fi

# name|genre|mount|bitrate|sound (an ffmpeg aevalsrc expression)
stations=(
    "Demo Harbor Rock|Rock Live|harbor-rock.mp3|128|0.18*sin(2*PI*110*t)*lt(mod(t\,0.5)\,0.3)+0.1*sin(2*PI*(220+55*floor(mod(t\,4)))*t)"
    "Demo Night Jazz|Jazz Blues Live|night-jazz.mp3|96|0.14*sin(2*PI*(261.6+65*mod(floor(t*1.5)\,3))*t)*exp(-2*mod(t\,0.667))+0.05*sin(2*PI*130.8*t)"
    "Demo Techno Pulse|Techno Dance Live|techno-pulse.mp3|160|0.3*sin(2*PI*55*t)*exp(-12*mod(t\,0.5))+0.04*sin(2*PI*880*t)*lt(mod(t\,0.25)\,0.02)"
    "Demo Newsroom|News Talk Live|newsroom.mp3|64|0.05*sin(2*PI*1000*t)*lt(mod(t\,10)\,0.15)"
)

mounts=""
for s in "${stations[@]}"; do
    IFS='|' read -r name genre mount rate sound <<<"$s"
    mounts+="<mount><mount-name>/$mount</mount-name><bitrate>$rate</bitrate><public>1</public></mount>"
done
cat >"$tmp/icecast/icecast.xml" <<EOF
<icecast>
  <location>Dialwise demo world</location>
  <admin>demo@localhost</admin>
  <limits><clients>100</clients><sources>10</sources></limits>
  <authentication>
    <source-password>$ice_pass</source-password>
    <admin-user>admin</admin-user><admin-password>$ice_pass</admin-password>
  </authentication>
  <hostname>127.0.0.1</hostname>
  <directory><yp-url-timeout>15</yp-url-timeout><yp-url>http://127.0.0.1:$dir_port/cgi-bin/yp-cgi</yp-url></directory>
  <listen-socket><port>$ice_port</port><bind-address>127.0.0.1</bind-address></listen-socket>
  $mounts
  <paths>
    <basedir>/usr/share/icecast2</basedir><logdir>$tmp/icecast/log</logdir>
    <webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot>
  </paths>
  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>2</loglevel></logging>
  <security><chroot>0</chroot>$owner</security>
</icecast>
EOF
icecast2 -c "$tmp/icecast/icecast.xml" >"$tmp/icecast/out.log" 2>&1 &
started icecast2 $!
wait_port "$ice_port" icecast2

# Each station loops its name, spoken, and a stretch of generated music.
for s in "${stations[@]}"; do
    IFS='|' read -r name genre mount rate sound <<<"$s"
    base=$tmp/audio/${mount%.mp3}
    inputs=(-f lavfi -t 25 -i "aevalsrc=$sound:s=44100")
    filter="[0:a]pan=stereo|c0=c0|c1=c0[out]"
    if command -v espeak-ng >/dev/null 2>&1 &&
        espeak-ng -w "$base-name.wav" "You are listening to ${name#Demo }, on the Dialwise demo world." 2>/dev/null; then
        inputs=(-i "$base-name.wav" "${inputs[@]}")
        filter="[0:a]aresample=44100,pan=stereo|c0=c0|c1=c0[s];[1:a]pan=stereo|c0=c0|c1=c0[m];[s][m]concat=n=2:v=0:a=1[out]"
    fi
    ffmpeg -nostdin -loglevel error -y "${inputs[@]}" -filter_complex "$filter" -map "[out]" \
        "$base.wav"
    ffmpeg -nostdin -loglevel error -re -stream_loop -1 -i "$base.wav" -c:a libmp3lame \
        -b:a "${rate}k" -content_type audio/mpeg -ice_name "$name" -ice_genre "$genre" \
        -ice_description "A live station of the Dialwise demo world" \
        -ice_url "http://127.0.0.1:$ice_port/" -ice_public 1 -f mp3 \
        "icecast://source:$ice_pass@127.0.0.1:$ice_port/$mount" >"$base.log" 2>&1 &
    started "ffmpeg /$mount" $!
done

# Song titles change now and then, as on a real station.
set_titles() {
    local k=$1 i=0 s mount
    for s in "${stations[@]}"; do
        IFS='|' read -r _ _ mount _ _ <<<"$s"
        local t=${titles[$(((k + i * 2) % ${#titles[@]}))]}
        curl -s -o /dev/null -m 3 -u "source:$ice_pass" -G \
            --data-urlencode "mount=/$mount" --data-urlencode "mode=updinfo" \
            --data-urlencode "song=$t" "http://127.0.0.1:$ice_port/admin/metadata" || true
        i=$((i + 1))
    done
}
for _ in $(seq 150); do
    n=$(curl -s -m 2 "http://127.0.0.1:$ice_port/status-json.xsl" | grep -o '"listenurl"' | wc -l || true)
    [ "$n" -ge "${#stations[@]}" ] && break
    sleep 0.2
done
# A source that has only just connected may miss its first title: set them until all show.
for _ in $(seq 100); do
    set_titles 0
    n=$(curl -s -m 2 "http://127.0.0.1:$ice_port/status-json.xsl" | grep -o '"title"' | wc -l || true)
    [ "$n" -ge "${#stations[@]}" ] && break
    sleep 0.2
done
(
    nap=""
    trap '[ -n "$nap" ] && kill "$nap" 2>/dev/null && wait "$nap"; exit 0' TERM
    k=1
    while true; do
        # Waited for in the background, so that TERM is handled at once.
        sleep 20 &
        nap=$!
        wait "$nap"
        set_titles "$k"
        k=$((k + 1))
    done
) &
started "title changer" $!

# A few listeners, so that the stations have some.
i=0
for s in "${stations[@]}"; do
    IFS='|' read -r _ _ mount _ _ <<<"$s"
    for _ in $(seq $((i % 3 + 1))); do
        curl -s -o /dev/null "http://127.0.0.1:$ice_port/$mount" &
        started "listener /$mount" $!
    done
    i=$((i + 1))
done

for _ in $(seq 300); do
    n=$(curl -s -m 2 "http://127.0.0.1:$ice_port/status-json.xsl" | grep -o '"listeners":[1-9]' | wc -l || true)
    [ "$n" -ge "${#stations[@]}" ] && break
    sleep 0.1
done

# Start the program once the live stations have listed themselves with their titles
# (icecast adds a source to a directory about a minute after it connects, and touches it
# five seconds later with its title and listeners).
say "waiting for icecast to list its stations in the directory (about a minute)"
for _ in $(seq 1200); do
    n=$(curl -s -m 2 "http://127.0.0.1:$dir_port/?genre=live" | grep -o -F -f <(printf '%s\n' "${titles[@]}") | wc -l || true)
    [ "$n" -ge "${#stations[@]}" ] && break
    sleep 0.1
done

# --- The program --------------------------------------------------------------------------
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    need Xvfb
    for n in $(seq 91 140); do
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
        Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
        started Xvfb $!
        export DISPLAY=":$n"
        # No graphics card on a virtual display: the web pages draw in software.
        export QTWEBENGINE_CHROMIUM_FLAGS=${QTWEBENGINE_CHROMIUM_FLAGS:---disable-gpu}
        for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
        say "no display was set: Dialwise runs on a private Xvfb at DISPLAY=$DISPLAY"
        break
    done
fi

export DIALWISE_HOME=${DIALWISE_HOME:-$tmp/home}
mkdir -p "$DIALWISE_HOME"
export DIALWISE_LIST_HOST=127.0.0.1:$dir_port
export DIALWISE_CHAT_HOST=127.0.0.1:$irc_port
# The directory is also the program's web site (message of the day, pages), its banner
# server, its station logo folder and its redirect service.
export DIALWISE_WEB_SITE=http://127.0.0.1:$dir_port
export DIALWISE_AD_BASE=http://127.0.0.1:$dir_port/ads
export DIALWISE_LOGO_BASE=http://127.0.0.1:$dir_port/logos
export DIALWISE_REDIRECT_HOST=127.0.0.1:$dir_port
export DIALWISE_MOTD_HOST=127.0.0.1
export DIALWISE_MOTD_PORT=${motd_port:-25636}
export DIALWISE_MOTD_URL="http://127.0.0.1:$dir_port/motd?q="
say "station directory http://$DIALWISE_LIST_HOST/ (catalog page: /catalog)"
say "icecast http://127.0.0.1:$ice_port/, chat 127.0.0.1:$irc_port"
say "running ${client[*]} $*"
# A session bus of the world's own when none is set (the player bar is an MPRIS player on
# it), stopped with the rest.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-daemon >/dev/null 2>&1; then
    dbus-daemon --session --nofork --print-address=1 >"$tmp/dbus.address" 2>"$tmp/dbus.log" &
    started dbus-daemon $!
    for _ in $(seq 100); do [ -s "$tmp/dbus.address" ] && break; sleep 0.1; done
    DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$tmp/dbus.address")
    export DBUS_SESSION_BUS_ADDRESS
fi
# In the background and waited for, so that a signal to this script stops the world at once.
"${client[@]}" "$@" &
client_pid=$!
started "${client[0]##*/}" "$client_pid"
set +e
wait "$client_pid"
rc=$?
set -e
say "${client[0]##*/} exited with $rc"
exit "$rc"

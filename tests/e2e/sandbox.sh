#!/usr/bin/env bash
# Runs one command in a private world: its own network, mount and process namespaces, the
# build's host names on 127.0.0.1, a test CA trusted by the system bundle, an X display with a
# window manager or a headless Wayland compositor, a D-Bus session with an unlocked keyring,
# private HOME/XDG_RUNTIME_DIR/TMPDIR and recording stand-ins for spd-say, reg and xdg-open.
# Everything it starts ends with it: the process namespace takes every process down with its
# first one, and the private files live on a tmpfs that only this mount namespace sees.
#
#   sandbox.sh [--out DIR] [--display xvfb|host|weston] [--host NAME]... -- COMMAND [ARG...]
#
# --out DIR        service logs and the stand-ins' call records are copied here at the end; the
#                  command sees it as KELTO_E2E_OUT (default: a folder in the private tmpfs)
# --display xvfb   a fresh Xvfb (free display number) with openbox (default)
# --display host   the caller's $DISPLAY when its socket in /tmp/.X11-unix is reachable (the
#                  abstract X socket does not cross network namespaces), else Xvfb
# --display weston a headless weston (1600 x 1000, no X server): WAYLAND_DISPLAY is set and
#                  DISPLAY is not, so GTK takes Wayland; --debug lets weston-debug and
#                  weston-screenshooter in
# --host NAME      a name mapped to 127.0.0.1 and put in the server certificate; repeatable;
#                  default: $KELTO_E2E_HOSTS, else the default build's names
#
# The command sees: KELTO_E2E_SANDBOX=1, KELTO_E2E_HOSTS, KELTO_E2E_CA, KELTO_E2E_CERT,
# KELTO_E2E_KEY, KELTO_E2E_RECORDS, KELTO_E2E_OUT, KELTO_E2E_DISPLAY_KIND (xvfb, host or weston),
# DISPLAY or WAYLAND_DISPLAY, DBUS_SESSION_BUS_ADDRESS, HOME, XDG_RUNTIME_DIR, TMPDIR. The exit
# status is the command's.
set -euo pipefail

die() {
  echo "sandbox: $*" >&2
  exit 125
}

out=""
display_mode=xvfb
hosts=()
while [ $# -gt 0 ]; do
  case "$1" in
    --out) out=$2; shift 2 ;;
    --display) display_mode=$2; shift 2 ;;
    --host) hosts+=("$2"); shift 2 ;;
    --inside) inside=1; shift ;;
    --) shift; break ;;
    *) die "unknown option $1" ;;
  esac
done
[ $# -gt 0 ] || die "no command given"
[ ${#hosts[@]} -gt 0 ] || read -r -a hosts <<<"${KELTO_E2E_HOSTS:-app.kelto.example rimo.example sub.kelto.example kelto.example}"
case "$display_mode" in
  xvfb | host | weston) ;;
  *) die "--display must be xvfb, host or weston" ;;
esac

# ---------------------------------------------------------------------------------------------
# Outside: make the mount point of the private tmpfs, enter the namespaces, pass signals on.
# ---------------------------------------------------------------------------------------------
if [ -z "${inside:-}" ]; then
  self=$(readlink -f "$0")
  ns=(--net --mount --pid --fork --kill-child --mount-proc)
  if [ "$(id -u)" -ne 0 ]; then
    ns+=(--map-root-user)
    unshare "${ns[@]}" true 2>/dev/null ||
      die "cannot create user namespaces as $(id -un); run as root or allow unprivileged user namespaces"
  fi
  if [ -n "$out" ]; then
    mkdir -p "$out"
    out=$(cd "$out" && pwd)
  fi
  work=$(mktemp -d "${TMPDIR:-/tmp}/kelto-e2e.XXXXXX")
  args=(--display "$display_mode")
  [ -n "$out" ] && args+=(--out "$out")
  for h in "${hosts[@]}"; do args+=(--host "$h"); done
  # The caller's X cookie travels in the environment: its file may be unreadable from inside a
  # user namespace, and HOME changes there.
  if [ "$display_mode" = host ] && [ -n "${DISPLAY:-}" ]; then
    KELTO_E2E_XAUTH=$(xauth nlist "$DISPLAY" 2>/dev/null || true)
    export KELTO_E2E_XAUTH
  fi

  child=""
  stop() {
    # The inner script is the first process of the namespace: stopping it gently lets it stop
    # the command and the services; whatever is left dies with the namespace. (unshare itself
    # passes no signal on, and as a background job the inner script ignores SIGINT.)
    local inner
    inner=$(cat "/proc/$child/task/$child/children" 2>/dev/null || true)
    for p in $inner; do kill -TERM "$p" 2>/dev/null || true; done
  }
  stopped_by=""
  trap 'stop; stopped_by=130' INT
  trap 'stop; stopped_by=143' TERM
  trap 'stop; stopped_by=129' HUP
  KELTO_E2E_WORK=$work unshare "${ns[@]}" bash "$self" --inside "${args[@]}" -- "$@" &
  child=$!
  rc=0
  while :; do
    wait "$child" && rc=0 || rc=$?
    # wait returns early (status > 128) when a trapped signal arrives; go on waiting.
    kill -0 "$child" 2>/dev/null || break
  done
  rmdir "$work" 2>/dev/null || true
  exit "${stopped_by:-$rc}"
fi

# ---------------------------------------------------------------------------------------------
# Inside: process 1 of a new process namespace, root of new network and mount namespaces.
# ---------------------------------------------------------------------------------------------
work=${KELTO_E2E_WORK:?}
unset KELTO_E2E_WORK
mount -t tmpfs -o mode=0700,size=2g kelto-e2e "$work" || die "cannot mount a tmpfs on $work"
mkdir -p "$work"/{tls,etc,home,run,tmp,bin,records,logs}
chmod 0700 "$work/run"
logs=$work/logs
[ -n "$out" ] || {
  out=$work/out
  mkdir -p "$out"
}

command_pid=""
# Waits up to $1 tenths of a second while `kill -0 $2` finds a process.
wait_gone() {
  local i
  for ((i = 0; i < $1; i++)); do
    kill -0 "$2" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}
finish() {
  local rc=$1
  trap - EXIT INT TERM HUP
  # The command first, given a moment to end by itself; then every other process of the
  # namespace (the services, and whatever the command left behind, which also ignores SIGINT
  # as a background job). Whatever still runs dies with this process, the namespace's first.
  if [ -n "$command_pid" ]; then
    kill -TERM "$command_pid" 2>/dev/null
    wait_gone 100 "$command_pid"
  fi
  kill -TERM -1 2>/dev/null
  wait_gone 50 -1
  if [ "$out" != "$work/out" ]; then
    mkdir -p "$out/sandbox"
    cp -r "$logs"/. "$work/records"/. "$out/sandbox/" 2>/dev/null || true
  fi
  exit "$rc"
}
trap 'finish $?' EXIT
trap 'finish 130' INT
trap 'finish 143' TERM
trap 'finish 129' HUP

# Polls a condition until it holds or the bound passes. For services that offer no event to
# wait on (a name on the bus, a window manager's root property).
wait_for() {
  local what=$1 seconds=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || die "$what did not come up within ${seconds}s (logs: $logs)"
    sleep 0.05
  done
}

# --- network: loopback, and one non-loopback IPv4 address so that the resolver's address-config
# rule (AI_ADDRCONFIG) returns IPv4 answers. Nothing is ever sent to 192.0.2.1.
{
  ip link set lo up &&
    ip link add kelto-e2e0 type veth peer name kelto-e2e1 &&
    ip addr add 192.0.2.1/32 dev kelto-e2e0 &&
    ip link set kelto-e2e0 up &&
    ip link set kelto-e2e1 up
} || die "cannot set up the private network (loopback, veth)"

# --- TLS: a test CA and one server certificate that names every host.
tls=$work/tls
san="IP:127.0.0.1"
for h in "${hosts[@]}"; do san+=",DNS:$h"; done
{
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 7 \
    -subj "/CN=Kelto end-to-end test CA" -keyout "$tls/ca.key" -out "$tls/ca.pem" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -subj "/CN=${hosts[0]}" -keyout "$tls/server.key" -out "$tls/server.csr"
  printf '%s\n' "subjectAltName=$san" "basicConstraints=critical,CA:FALSE" \
    "keyUsage=critical,digitalSignature,keyEncipherment" "extendedKeyUsage=serverAuth" \
    >"$tls/server.ext"
  openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" \
    -CAcreateserial -days 7 -extfile "$tls/server.ext" -out "$tls/server.pem"
} >"$logs/openssl.log" 2>&1 || die "certificate generation failed (see $logs/openssl.log)"

bundle=/etc/ssl/certs/ca-certificates.crt
[ -f "$bundle" ] || die "$bundle is missing (package ca-certificates)"
cat "$bundle" "$tls/ca.pem" >"$work/etc/ca-certificates.crt"
mount --bind "$work/etc/ca-certificates.crt" "$bundle" || die "cannot bind-mount $bundle"

# --- names: a private /etc/hosts.
{
  cat /etc/hosts
  echo "127.0.0.1 ${hosts[*]}"
} >"$work/etc/hosts"
mount --bind "$work/etc/hosts" /etc/hosts || die "cannot bind-mount /etc/hosts"

# --- a private user: home, runtime and temp folders, nothing of the caller's sessions.
xauth_cookie=${KELTO_E2E_XAUTH:-}
export HOME=$work/home XDG_RUNTIME_DIR=$work/run TMPDIR=$work/tmp
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
export XDG_STATE_HOME=$HOME/.local/state
unset DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER XDG_SESSION_ID XDG_SEAT WAYLAND_DISPLAY
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
unset KELTO_SHARED_SIGNIN KELTO_SIGNIN_DIR XAUTHORITY KELTO_E2E_XAUTH

# --- stand-ins for the programs the shell starts by name. Each call appends one JSON line
# {"argv":[...]} to $KELTO_E2E_RECORDS/<name>.jsonl; a test may put the text to print in
# <name>.stdout and the exit status in <name>.exit.
export KELTO_E2E_RECORDS=$work/records
for tool in spd-say reg xdg-open; do
  cat >"$work/bin/$tool" <<'EOF'
#!/usr/bin/env bash
name=${0##*/}
json() {
  local s=$1 out="" c i
  s=${s//\\/\\\\}
  s=${s//\"/\\\"}
  s=${s//$'\n'/\\n}
  s=${s//$'\r'/\\r}
  s=${s//$'\t'/\\t}
  if [[ $s == *[[:cntrl:]]* ]]; then
    for ((i = 0; i < ${#s}; i++)); do
      c=${s:i:1}
      if [[ $c == [[:cntrl:]] ]]; then printf -v c '\\u%04x' "'$c"; fi
      out+=$c
    done
    s=$out
  fi
  printf '"%s"' "$s"
}
line='{"argv":['
sep=""
for a in "$@"; do line+="$sep$(json "$a")"; sep=","; done
line+=']}'
printf '%s\n' "$line" >>"$KELTO_E2E_RECORDS/$name.jsonl"
[ -f "$KELTO_E2E_RECORDS/$name.stdout" ] && cat "$KELTO_E2E_RECORDS/$name.stdout"
if [ -f "$KELTO_E2E_RECORDS/$name.exit" ]; then exit "$(cat "$KELTO_E2E_RECORDS/$name.exit")"; fi
EOF
  chmod 0755 "$work/bin/$tool"
done
# Without a stored value, reg answers as it does for a missing value: nothing on stdout, 1.
echo 1 >"$KELTO_E2E_RECORDS/reg.exit"
export PATH=$work/bin:$PATH

# --- display.
x11_socket_of() {
  local d=${1#*:}
  d=${d%%.*}
  [ "${1%%:*}" = "" ] && [ -n "$d" ] && [ -S "/tmp/.X11-unix/X$d" ]
}
if [ "$display_mode" = weston ]; then
  # No seat and no panel: the headless backend has no input devices, and a panel would take a
  # strip of the output that maximised windows then leave free. Pixman renders, so that
  # screenshots show the windows.
  unset DISPLAY XAUTHORITY
  export KELTO_E2E_DISPLAY_KIND=weston
  printf '%s\n' "[core]" "idle-time=0" "[shell]" "panel-position=none" "locking=false" \
    "animation=none" "close-animation=none" "startup-animation=none" "focus-animation=none" \
    >"$work/etc/weston.ini"
  weston --backend=headless-backend.so --use-pixman --width=1600 --height=1000 \
    --socket=wayland-kelto --config="$work/etc/weston.ini" --debug --log="$logs/weston.log" \
    >"$logs/weston.stdout" 2>&1 &
  export WAYLAND_DISPLAY=wayland-kelto GDK_BACKEND=wayland
  compositor_ready() {
    [ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ] && weston-info | grep -q xdg_wm_base
  }
  wait_for weston 30 compositor_ready
elif [ "$display_mode" = host ] && [ -n "${DISPLAY:-}" ] && x11_socket_of "$DISPLAY"; then
  echo "sandbox: using the display $DISPLAY" >&2
  export KELTO_E2E_DISPLAY_KIND=host
  export XAUTHORITY=$HOME/.Xauthority
  : >"$XAUTHORITY"
  if [ -n "$xauth_cookie" ]; then
    printf "%s\n" "$xauth_cookie" | xauth nmerge - 2>/dev/null || true
  fi
else
  [ "$display_mode" = host ] &&
    echo "sandbox: display '${DISPLAY:-}' is not reachable from here; using Xvfb" >&2
  unset XAUTHORITY
  export KELTO_E2E_DISPLAY_KIND=xvfb
  # A private socket folder and no lock file: Xvfb's lock files in the shared /tmp name the pid
  # of a server in another process namespace, so parallel sandboxes would take each other's
  # locks for stale ones and fight over display numbers. The abstract socket is already private
  # to this network namespace.
  # The compiled keymap goes to /var/lib/xkb/server-<display>.xkm, shared too: same display
  # numbers would overwrite each other's keymap while it is being read.
  mkdir -p /tmp/.X11-unix /var/lib/xkb
  mount -t tmpfs -o mode=1777,size=1m kelto-e2e-x11 /tmp/.X11-unix ||
    die "cannot mount a private /tmp/.X11-unix"
  mount -t tmpfs -o mode=0755,size=4m kelto-e2e-xkb /var/lib/xkb ||
    die "cannot mount a private /var/lib/xkb"
  mkfifo "$work/displayfd"
  Xvfb -displayfd 3 -nolock -screen 0 1600x1000x24 -nolisten tcp -noreset \
    3>"$work/displayfd" >"$logs/xvfb.log" 2>&1 &
  read -r -t 30 number <"$work/displayfd" || die "Xvfb did not start: $(tail -n 5 "$logs/xvfb.log")"
  export DISPLAY=:$number
  openbox --sm-disable >"$logs/openbox.log" 2>&1 &
  wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
  wait_for openbox 30 wm_ready
fi

# --- a session bus with an unlocked keyring (secrets only). The password is a fixed test value:
# with an empty one the daemon creates no login keyring and a store would wait for a prompt.
mkfifo "$work/busfd"
dbus-daemon --session --nofork --nosyslog --address="unix:path=$XDG_RUNTIME_DIR/bus" \
  --print-address=3 3>"$work/busfd" >"$logs/dbus.log" 2>&1 &
read -r -t 30 DBUS_SESSION_BUS_ADDRESS <"$work/busfd" || die "dbus-daemon did not start"
export DBUS_SESSION_BUS_ADDRESS
printf 'kelto-e2e' | gnome-keyring-daemon --foreground --unlock --components=secrets \
  >"$logs/keyring.log" 2>&1 &
secrets_owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q 'boolean true'
}
wait_for gnome-keyring 30 secrets_owned

export KELTO_E2E_SANDBOX=1 KELTO_E2E_HOSTS="${hosts[*]}" KELTO_E2E_OUT=$out
export KELTO_E2E_CA=$tls/ca.pem KELTO_E2E_CERT=$tls/server.pem KELTO_E2E_KEY=$tls/server.key

"$@" &
command_pid=$!
rc=0
wait "$command_pid" || rc=$?
command_pid=""
finish "$rc"

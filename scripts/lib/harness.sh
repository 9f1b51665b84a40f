# Sourced by the scripts that run the program or the simulated phone: an X server on a free
# display number, and the simulated phone started with its address awaited. What started
# stays for the caller to end ($XVFB_PID, $PHONESIM_PID: its own, by their ids); what failed
# to start is ended here.

# start_xvfb FIRST LAST [XVFB OPTIONS...]
# Starts Xvfb (1280x1024x24, no TCP) on the first display number from FIRST to LAST that no
# other server holds, and waits up to 10 s for it to answer; a server that does not (another
# one took the number at the same moment) is ended and the next number tried. Sets XVFB_PID
# and XVFB_DISPLAY (":N"); returns 1 when none started.
start_xvfb() {
  local first=$1 last=$2 n
  shift 2
  XVFB_PID="" XVFB_DISPLAY=""
  for n in $(seq "$first" "$last"); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp "$@" >/dev/null 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 100); do
      if DISPLAY=":$n" xdpyinfo >/dev/null 2>&1; then
        XVFB_DISPLAY=":$n"
        return 0
      fi
      kill -0 "$XVFB_PID" 2>/dev/null || break
      sleep 0.1
    done
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=""
  done
  echo "${0##*/}: no X server started on displays $first-$last" >&2
  return 1
}

# start_phonesim OUTPUT SIMULATOR [OPTIONS...]
# Starts SIMULATOR (bin/vexmira-phonesim) on a free local TCP port with OPTIONS, its standard
# output in OUTPUT.out and its errors in OUTPUT.err, and waits up to 30 s for the address it
# listens on. Sets PHONESIM_PID and PHONESIM_ADDRESS (HOST:PORT); returns 1, with its errors,
# when it ended or did not listen in time (and then ends it).
start_phonesim() {
  local output=$1 simulator=$2
  shift 2
  PHONESIM_ADDRESS=""
  QT_QPA_PLATFORM=offscreen "$simulator" --tcp 127.0.0.1:0 "$@" </dev/null >"$output.out" 2>"$output.err" &
  PHONESIM_PID=$!
  for _ in $(seq 300); do
    PHONESIM_ADDRESS=$(sed -n 's/^listening on //p' "$output.out" 2>/dev/null | head -n1)
    [ -n "$PHONESIM_ADDRESS" ] && return 0
    kill -0 "$PHONESIM_PID" 2>/dev/null || break
    sleep 0.1
  done
  kill "$PHONESIM_PID" 2>/dev/null || true
  wait "$PHONESIM_PID" 2>/dev/null || true
  PHONESIM_PID="" PHONESIM_ADDRESS=""
  echo "${0##*/}: the simulated phone did not start:" >&2
  cat "$output.err" >&2
  return 1
}

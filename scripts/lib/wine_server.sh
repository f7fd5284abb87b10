# Sourced by scripts/wine_prefix.sh and scripts/test.sh: whether the persistent
# wineserver of a prefix is running.
#
#   wine_server_name PREFIX          -> prints the name of the folder that prefix's server works in
#   wine_persistent_server_up PREFIX -> true when a wineserver started with -p serves PREFIX
#
# Wine names the server's folder after the prefix's device and inode (under a
# temporary folder of its choosing), and the server works from inside it; a
# server started on demand by a Wine program has no -p and leaves a second or
# so after its last client.

wine_server_name() {
  local prefix="$1" dev ino
  dev=$(stat -c %d "$prefix") || return 1
  ino=$(stat -c %i "$prefix") || return 1
  printf 'server-%x-%x\n' "$dev" "$ino"
}

wine_persistent_server_up() {
  local name proc cwd
  name=$(wine_server_name "$1") || return 1
  for proc in /proc/[0-9]*; do
    cwd=$(readlink "$proc/cwd" 2>/dev/null) || continue
    [[ "${cwd##*/}" == "$name" ]] || continue
    tr '\0' '\n' <"$proc/cmdline" 2>/dev/null | grep -qx -- '-p' && return 0
  done
  return 1
}

# True when a process named NAME (explorer.exe, say) of PREFIX is running,
# with WORD among its arguments when one is given.
wine_prefix_process_up() {
  local prefix="$1" name="$2" word="${3:-}" proc
  for proc in /proc/[0-9]*; do
    [[ "$(cat "$proc/comm" 2>/dev/null)" == "$name" ]] || continue
    tr '\0' '\n' <"$proc/environ" 2>/dev/null | grep -qx -- "WINEPREFIX=$prefix" || continue
    [[ -z "$word" ]] && return 0
    tr '\0' '\n' <"$proc/cmdline" 2>/dev/null | grep -qx -- "$word" && return 0
  done 2>/dev/null
  return 1
}

# Sourced by every shim. The stand-in exports the sandbox's control folder;
# shims keep their state there (written by the test fixture) and append each
# call to log/<name>.log so tests can see what ran.
ctl=${TAVRIX_STANDIN_CTL:?TAVRIX_STANDIN_CTL is not set}

# Called first by every shim: logs the call, then waits when the test asked
# this shim to be slow (ctl/delay/<name> holds the seconds).
shim_log() {
  local name=$1
  shift
  mkdir -p "$ctl/log"
  printf '%s\n' "$*" >>"$ctl/log/$name.log"
  if [[ -f $ctl/delay/$name ]]; then sleep "$(<"$ctl/delay/$name")"; fi
  # ctl/fault/<name>: the first line says how the shim ends ("killed" or
  # "exit0") after printing the rest of the file instead of its answer.
  if [[ -f $ctl/fault/$name ]]; then
    local ends text
    { IFS= read -r ends; text=$(cat); } <"$ctl/fault/$name"
    printf '%b' "$text"
    if [[ $ends == killed ]]; then kill -KILL $$; fi
    exit 0
  fi
}

# The password of login $1 from the stand-in's users file.
user_password() {
  local line
  while IFS= read -r line; do
    if [[ ${line%%:*} == "$1" ]]; then
      printf '%s' "${line#*:}"
      return 0
    fi
  done <"$ctl/users"
  return 1
}

# Who holds dpkg's lock, one PID a line: 4242 while ctl/dpkg_lock exists
# (another package manager run), and the package's own dpkg while it runs
# (ctl/dpkg_lock_pid, as long as that process of this sandbox lives: the
# kernel lets go of a lock when its holder dies, however it died).
dpkg_lock_holders() {
  [[ -e $ctl/dpkg_lock ]] && echo 4242
  if [[ -f $ctl/dpkg_lock_pid ]]; then
    local p
    p=$(<"$ctl/dpkg_lock_pid")
    grep -qsxz -- "TAVRIX_STANDIN_CTL=$ctl" "/proc/$p/environ" && echo "$p"
  fi
  return 0
}

# wait_for_dpkg_lock SECONDS waits that long for the lock (apt's
# DPkg::Lock::Timeout), saying so each second as apt does, and fails when it
# is still held.
wait_for_dpkg_lock() {
  local left=$(( ${1:-0} * 5 )) ticks=0
  while [[ -n $(dpkg_lock_holders) ]]; do
    ((left > 0)) || return 1
    if ((ticks % 5 == 0)); then
      echo "Waiting for cache lock: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)"
    fi
    sleep 0.2
    left=$((left - 1))
    ticks=$((ticks + 1))
  done
  return 0
}

# The package's dpkg status words (ctl/packages/regime.status).
set_regime_state() { printf '%s' "$1" >"$ctl/packages/regime.status"; }
regime_state() { cat "$ctl/packages/regime.status" 2>/dev/null || echo "install ok installed"; }

# Configures an unpacked or half-configured regime as dpkg would: the
# post-installation script fails while ctl/apt/postinst_fails exists.
configure_pending_regime() {
  [[ -f $ctl/packages/regime ]] || return 0
  case $(regime_state) in
    *" unpacked" | *" half-configured") ;;
    *) return 0 ;;
  esac
  local v
  v=$(<"$ctl/packages/regime")
  echo "Setting up regime ($v) ..."
  set_regime_state "install ok half-configured"
  if [[ -f $ctl/apt/postinst_fails ]]; then
    echo "dpkg: error processing package regime (--configure):" >&2
    echo " installed regime package post-installation script subprocess returned error exit status 1" >&2
    return 1
  fi
  set_regime_state "install ok installed"
  return 0
}

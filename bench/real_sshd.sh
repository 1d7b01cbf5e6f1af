# Sourced by bench/probe and bench/fleet-real: real OpenSSH servers in a
# sandbox of the bench's own.
#
# The bench runs in a private network namespace of its own (real_sshd_netns
# re-executes it there), so every address below, the servers', the delaying
# proxies' and the probe's ping target, exists only inside it. The servers
# share one private mount namespace besides: an overlay on /etc with a
# throwaway user (password login through PAM, sudo with that password), its
# home, /run and /tmp of their own, and an overlay on /var/lib/dpkg whose
# status file lists the module's package, so dpkg-query reads a real dpkg
# database. Debian's sshd serves each address as it ships (PAM on, its
# sshd_config), with a fresh ed25519 host key.
#
# Uses: $work (an empty folder outside /tmp), $bench (the bench's name).

real_sshd_packages=(openssh-server openssh-client sshpass sudo iputils-ping iproute2 util-linux procps time)

# Installs the Debian packages named when any is missing, as scripts/install-deps does.
real_sshd_install() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ((${#missing[@]} == 0)) && return 0
  local sudo=()
  [[ $(id -u) -ne 0 ]] && sudo=(sudo)
  echo "$bench: installing ${missing[*]}" >&2
  local log ok=1 policy=
  log=$(mktemp "${TMPDIR:-/var/tmp}/tavrix-bench-apt.XXXXXX.log")
  # openssh-server's installation would start a system sshd on port 22 of
  # every address: Debian's policy-rc.d keeps services down meanwhile.
  if [[ ! -e /usr/sbin/policy-rc.d ]]; then
    policy=/usr/sbin/policy-rc.d
    printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
    "${sudo[@]}" chmod 0755 "$policy"
  fi
  { "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update &&
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
      apt-get install -y --no-install-recommends "${missing[@]}"; } >"$log" 2>&1 || ok=0
  [[ -n $policy ]] && "${sudo[@]}" rm -f "$policy"
  if ((!ok)); then
    tail -20 "$log" >&2
    echo "$bench: could not install ${missing[*]}" >&2
    exit 2
  fi
  rm -f "$log"
}

# Re-executes the calling bench inside a private network namespace (root
# only: the servers' sandbox needs it anyway), loopback up, and unprivileged
# ping allowed there, as on a stock Ubuntu.
real_sshd_netns() {
  [[ ${TAVRIX_BENCH_NETNS:-} == 1 ]] && return 0
  [[ $(id -u) -eq 0 ]] || { echo "$bench: needs root (network and mount namespaces, sudo)" >&2; exit 2; }
  export TAVRIX_BENCH_NETNS=1
  exec unshare --net -- /bin/bash -c \
    'ip link set lo up && sysctl -qw net.ipv4.ping_group_range="0 2147483647" && exec "$@"' \
    bench "$@"
}

# real_sshd_start USER PASSWORD ADDRESS...: one sshd on port 22 of each
# address; waits until every one accepts. The password reaches the sandbox
# through a file of $work (mode 0600, removed once read), never a command line.
real_sshd_start() {
  local user=$1 pass=$2
  shift 2
  local sb=$work/sandbox
  mkdir -p "$sb"/{ovl,home,tmp,log}
  chmod 1777 "$sb/tmp"
  (umask 077; printf '%s:%s\n' "$user" "$pass" >"$sb/chpasswd")
  printf '%s\n' "$@" >"$sb/addresses"
  real_sshd_cgroup_init "$@"
  printf '%s\n' "$real_sshd_cg" >"$sb/cgroup"
  cat >"$sb/anchor.sh" <<'EOF'
set -e
sb=$1 user=$2
mount -t tmpfs tmpfs "$sb/ovl"
mkdir -p "$sb/ovl/upper" "$sb/ovl/work" "$sb/ovl/dupper" "$sb/ovl/dwork"
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$sb/ovl/upper,workdir=$sb/ovl/work" /etc
mount -t overlay overlay -o "lowerdir=/var/lib/dpkg,upperdir=$sb/ovl/dupper,workdir=$sb/ovl/dwork" /var/lib/dpkg
mount --bind "$sb/home" /home
mount --bind "$sb/tmp" /tmp
mount -t tmpfs -o mode=0755 tmpfs /run
mkdir -p /run/sshd /etc/regime
# The user, its password (PAM's shadow check), and sudo with that password.
useradd -m -s /bin/bash "$user"
chpasswd <"$sb/chpasswd"
rm -f "$sb/chpasswd"
printf '%s ALL=(ALL:ALL) ALL\n' "$user" >/etc/sudoers.d/bench
chmod 0440 /etc/sudoers.d/bench
# The module's configuration, readable by root alone, and its package in dpkg's database.
printf '[main]\ninn = 7707083893\n' >/etc/regime/local.ini
chmod 0600 /etc/regime/local.ini
printf '\nPackage: regime\nStatus: install ok installed\nPriority: optional\nSection: misc\nInstalled-Size: 1\nMaintainer: bench <bench@localhost>\nArchitecture: all\nVersion: 2.6.0-848\nDescription: module (bench record)\n' >>/var/lib/dpkg/status
rm -f /etc/ssh/ssh_host_*
ssh-keygen -q -t ed25519 -N '' -f /etc/ssh/ssh_host_ed25519_key
n=0
cg=$(cat "$sb/cgroup")
while read -r a; do
  # Each server in a cgroup of its own when there is one: every process of
  # its sessions is counted there, however it was started or reaped.
  (if [[ -n $cg ]]; then echo "$BASHPID" >"$cg/sshd.$a/cgroup.procs"; fi
   exec /usr/sbin/sshd -D -E "$sb/log/sshd.$a.log" -o ListenAddress="$a:22" -o PidFile=none) &
  echo "$!" >"$sb/log/pid.$a"
  n=$((n + 1))
done <"$sb/addresses"
echo "started $n" >"$sb/started"
wait
EOF
  setsid unshare --mount --propagation private -- /bin/bash "$sb/anchor.sh" "$sb" "$user" \
    </dev/null >"$sb/log/anchor.log" 2>&1 &
  real_sshd_anchor=$!
  local deadline=$((SECONDS + 60)) a
  while [[ ! -e $sb/started ]]; do
    if ((SECONDS > deadline)) || ! kill -0 "$real_sshd_anchor" 2>/dev/null; then
      cat "$sb/log/anchor.log" >&2
      echo "$bench: the sshd sandbox did not start" >&2
      return 1
    fi
    sleep 0.05
  done
  for a in "$@"; do
    until (exec 3<>"/dev/tcp/$a/22") 2>/dev/null; do
      if ((SECONDS > deadline)); then
        cat "$sb/log/anchor.log" "$sb/log/sshd.$a.log" >&2 2>/dev/null
        echo "$bench: sshd on $a did not come up" >&2
        return 1
      fi
      sleep 0.05
    done
  done
}

# A cgroup v2 group of the bench's own with one group per server below it
# (real_sshd_cg; empty when cgroup v2 cannot be used here: then a line says
# so and the CPU figures fall back to what the listeners reaped).
real_sshd_cgroup_init() {
  real_sshd_cg=
  local root why= a
  root=$(findmnt -n -t cgroup2 -o TARGET 2>/dev/null | head -1)
  if [[ -z $root ]]; then
    why="no cgroup v2 hierarchy is mounted"
  elif ! real_sshd_cg=$(mktemp -d "$root/tavrix-bench.XXXXXX" 2>/dev/null); then
    real_sshd_cg= why="cannot create a group under $root"
  elif [[ ! -r $real_sshd_cg/cpu.stat ]]; then
    why="its groups have no cpu.stat"
  else
    for a in "$@"; do
      mkdir "$real_sshd_cg/sshd.$a" 2>/dev/null || { why="cannot create a group per server"; break; }
    done
    # A subshell that moves itself in and ends proves that the bench may.
    if [[ -z $why ]] && ! (echo "$BASHPID" >"$real_sshd_cg/sshd.$1/cgroup.procs") 2>/dev/null; then
      why="cannot move a process into a group"
    fi
  fi
  if [[ -n $why ]]; then
    echo "$bench: cgroup v2 cannot be used ($why); server CPU counts only what each listener reaped" >&2
    real_sshd_cgroup_remove
    real_sshd_cg=
  fi
}

# Removes the bench's groups once their processes have ended.
real_sshd_cgroup_remove() {
  [[ -n ${real_sshd_cg:-} && -d $real_sshd_cg ]] || return 0
  local i g
  # A group empties a moment after its last process has been reaped.
  for ((i = 0; i < 100; i++)); do
    for g in "$real_sshd_cg"/sshd.*/; do
      if [[ -d $g ]]; then rmdir "$g" 2>/dev/null || true; fi
    done
    if rmdir "$real_sshd_cg" 2>/dev/null; then break; fi
    sleep 0.05
  done
  if [[ -d $real_sshd_cg ]]; then echo "$bench: could not remove the cgroup $real_sshd_cg" >&2; fi
  real_sshd_cg=
}

# CPU seconds of the servers on the addresses given (all when none) so far:
# with cgroup v2, every process each server's group ever held (the listener,
# its sessions, their shells, sudo and commands, ended or not); without it,
# each listener with every session it has reaped.
real_sshd_cpu() {
  local dir=$work/sandbox/log a pids=() groups=()
  if [[ -n ${real_sshd_cg:-} ]]; then
    if (($#)); then
      for a in "$@"; do groups+=("$real_sshd_cg/sshd.$a/cpu.stat"); done
    else
      groups=("$real_sshd_cg/cpu.stat")
    fi
    awk '$1 == "usage_usec" {t += $2} END {printf "%.3f\n", t / 1e6}' "${groups[@]}"
    return
  fi
  if (($#)); then
    for a in "$@"; do pids+=("$(cat "$dir/pid.$a")"); done
  else
    pids=($(cat "$dir"/pid.*))
  fi
  (cd /proc && awk -v hz="$(getconf CLK_TCK)" '{sub(/^.*\) /, ""); t += $12 + $13 + $14 + $15}
      END {printf "%.3f\n", t / hz}' "${pids[@]/%//stat}")
}

real_sshd_stop() {
  [[ -n ${real_sshd_anchor:-} ]] || { real_sshd_cgroup_remove; return 0; }
  kill -TERM -- "-$real_sshd_anchor" 2>/dev/null || true
  local i
  for ((i = 0; i < 100; i++)); do
    kill -0 "$real_sshd_anchor" 2>/dev/null || break
    sleep 0.05
  done
  kill -KILL -- "-$real_sshd_anchor" 2>/dev/null || true
  wait "$real_sshd_anchor" 2>/dev/null || true
  real_sshd_anchor=
  real_sshd_cgroup_remove
}

# The key exchange, host key type, cipher and MAC that our client settles on
# with this sshd, read from the log of a second sshd at debug level on
# ADDRESS:PORT while PROBE_COMMAND ADDRESS PORT probes it once:
# "kex hostkey cipher mac" on one line.
real_sshd_negotiated() {
  local probe=$1 addr=$2 port=$3 log=$work/sandbox/log/negotiate.log
  nsenter --mount="/proc/$real_sshd_anchor/ns/mnt" -- /usr/sbin/sshd -D -E "$log" \
    -o LogLevel=DEBUG1 -o ListenAddress="$addr:$port" -o PidFile=none </dev/null &
  local dbg=$! i
  for ((i = 0; i < 200; i++)); do
    (exec 3<>"/dev/tcp/$addr/$port") 2>/dev/null && break
    sleep 0.05
  done
  "$probe" "$addr" "$port" >/dev/null 2>&1 || true
  kill "$dbg" 2>/dev/null || true
  wait "$dbg" 2>/dev/null || true
  awk 'function after(word,   i) {for (i = 1; i < NF; i++) if ($i == word) return $(i + 1)}
       /kex: algorithm:/ {k = after("algorithm:")}
       /kex: host key algorithm:/ {h = after("algorithm:")}
       /kex: client->server cipher:/ {c = after("cipher:"); m = after("MAC:")}
       END {if (k == "" || h == "" || c == "") exit 1; print k, h, c, m}' "$log"
}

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

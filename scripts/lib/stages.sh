# Stage timing for scripts/test: `stage NAME command...` runs the command and records its wall time
# and the CPU time (user and system) of everything it ran and waited for; `stage_table` prints a
# row per stage and the total. Meant to be sourced.
_stage_rows=()
_stage_total=(0 0 0)
_stage_hz=$(getconf CLK_TCK)

# User and system CPU of this shell's waited-for children, in clock ticks (fields 16 and 17 of
# /proc/PID/stat, after the command name in parentheses).
_stage_ticks() {
  local stat
  stat=$(<"/proc/$$/stat")
  stat=${stat##*) }
  # shellcheck disable=SC2086 # split into fields on purpose
  set -- $stat
  echo "${14} ${15}"
}

stage() {
  local name=$1
  shift
  local rc=0 t0 t1 u0 s0 u1 s1
  t0=$(date +%s%N)
  read -r u0 s0 < <(_stage_ticks)
  "$@" || rc=$?
  t1=$(date +%s%N)
  read -r u1 s1 < <(_stage_ticks)
  local wall_ms=$(((t1 - t0) / 1000000)) user=$((u1 - u0)) sys=$((s1 - s0))
  _stage_rows+=("$name|$wall_ms|$user|$sys|$rc")
  _stage_total=($((_stage_total[0] + wall_ms)) $((_stage_total[1] + user)) $((_stage_total[2] + sys)))
  return $rc
}

stage_table() {
  awk -v hz="$_stage_hz" -F'|' '
    function row(n, w, u, s, note) {
      printf "%-30s %9.1f %9.1f %9.1f %9.1f %7.1f%s\n", n, w / 1000, u / hz, s / hz, (u + s) / hz, (u + s) / hz / 60, note
    }
    BEGIN { printf "%-30s %9s %9s %9s %9s %7s\n", "stage", "wall s", "user s", "sys s", "cpu s", "cpu min" }
    { row($1, $2, $3, $4, $5 == 0 ? "" : "  (failed: " $5 ")") }
    END { row("total", tw, tu, ts, "") }
    { tw += $2; tu += $3; ts += $4 }
  ' < <(printf '%s\n' "${_stage_rows[@]}")
  echo "cores: $(nproc), load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
}

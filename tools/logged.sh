# Sourced by the tools that keep a step's output in a log of its own:
#   logged TAG LOG COMMAND...
# runs COMMAND with its standard output and error in LOG; when it fails, says
# which step failed and prints the end of LOG on stderr, and exits 1.
logged() {
  local tag="$1" log="$2"
  shift 2
  if ! "$@" >"$log" 2>&1; then
    echo "$tag: $(basename "$log" .log) failed; the end of $log:" >&2
    tail -n 25 "$log" >&2
    exit 1
  fi
}

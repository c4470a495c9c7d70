# Sourced by the wine test runners: `wine_prefix_ready PREFIX` exports the
# environment of a private wine prefix, sets $wine to the wine binary, and
# makes the prefix on first use (concurrent first uses wait on PREFIX.lock).
wine_prefix_ready() {
  local prefix=$1
  export WINEPREFIX=$prefix
  export WINEDEBUG=-all
  # No Mono or Gecko installers: nothing here needs .NET or HTML.
  export WINEDLLOVERRIDES="mscoree=d;mshtml=d"
  unset DISPLAY

  wine=$(command -v wine || true)
  if [ -z "$wine" ] && [ -x /usr/lib/wine/wine ]; then wine=/usr/lib/wine/wine; fi
  if [ -z "$wine" ]; then
    echo "wine not found (scripts/setup.sh installs it)" >&2
    return 1
  fi

  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/.ready" ]; then
      rm -rf "$prefix"
      timeout 300 "$wine" wineboot -i >/dev/null 2>&1
      touch "$prefix/.ready"
    fi
  ) 9>"$prefix.lock"
}

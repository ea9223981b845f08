# shellcheck shell=bash
# The parts of a launcher run against a local download server that
# scripts/demo and scripts/pictures share. Sourced from the repository's top
# folder, after scripts/lib/https-server.sh.
#
#   krrun_build PRESET
#       installs what is missing (scripts/setup), configures PRESET and builds
#       krshell, the example lobby module and krshell-publish. Sets
#       KRRUN_BUILD (the build folder) and KRRUN_KRSHELL (the launcher).
#   krrun_server_root WWW QUERY
#       the answers every boot asks for first: WWW/version.txt (the launcher's
#       version) and WWW/querystring.txt (QUERY).
#   krrun_publish_lobby PLATFORM_DIR DATE [SIGNING_KEY]
#       copies the example lobby module's package into PLATFORM_DIR (a
#       server's "dshell/ORBITA" folder, files already there stay) and lists
#       the folder with krshell-publish under DATE (yyyyMMddHHmmss); with
#       SIGNING_KEY (an Ed25519 private key in PEM), the release is signed.
#   krrun_device DEVICE PACKAGE_URL [PUBLIC_KEY]
#       a fresh device folder: the packaged assets, a config.json that asks
#       the running nginx (https_server_start) for the version and the query
#       text and fetches the package below PACKAGE_URL, and a settings.json
#       that trusts the nginx's CA (and, with PUBLIC_KEY, installs only
#       releases signed by that key).

KRRUN_VERSION=2.4.6

krrun_build() {
  local preset=$1
  scripts/setup
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "${KRRUN_JOBS:-$(nproc)}" \
    --target krshell lobby_desktop krshell-publish
  KRRUN_BUILD=$PWD/build/$preset
  KRRUN_KRSHELL=$KRRUN_BUILD/apps/krshell
}

krrun_server_root() {
  local www=$1 query=$2
  mkdir -p "$www"
  printf '%s' "$KRRUN_VERSION" >"$www/version.txt"
  printf '%s' "$query" >"$www/querystring.txt"
}

krrun_publish_lobby() {
  local platform=$1 date=$2 key=${3:-}
  mkdir -p "$platform"
  cp -r "$KRRUN_BUILD/examples/lobby/package/." "$platform/"
  if [ -n "$key" ]; then
    "$KRRUN_BUILD/tools/krshell-publish/krshell-publish" "$platform" "$date" --sign "$key"
  else
    "$KRRUN_BUILD/tools/krshell-publish/krshell-publish" "$platform" "$date"
  fi
}

krrun_device() {
  local device=$1 package=$2 key=${3:-} keys=""
  [ -n "$key" ] && keys=$(printf ',\n  "releaseKeys": ["%s"]' "$key")
  rm -rf "$device"
  mkdir -p "$device"
  cp -r assets/. "$device/"
  cat >"$device/config.json" <<JSON
{
  "versionCheckRequestURL": "${HTTPS_URL}version.txt",
  "QueryStringRequestURL": "${HTTPS_URL}querystring.txt",
  "packageDownloadURL": "${package}",
  "apkDownloadURL": "${HTTPS_URL}download/",
  "apkName": "krshell.apk"
}
JSON
  cat >"$device/settings.json" <<JSON
{
  "downloadServerHost": "localhost:${HTTPS_PORT}",
  "caFile": "${HTTPS_CA}"${keys}
}
JSON
}

#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build ccache pkg-config lld
  libssl-dev libsqlite3-dev zlib1g-dev libminizip-dev libicu-dev libyajl-dev
  libhowardhinnant-date-dev librapidxml-dev libboost-dev libcrypt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  # The fuzz build's sanitizer reports name functions and lines through llvm-symbolizer.
  llvm
  locales python3
  # The tests check certificates, keys and signatures against the openssl command.
  openssl
  # The storage tests read the databases' schema back with the sqlite3 command.
  sqlite3
  # bench/sync_pair.sh times the daemons' sync against rsync -a.
  rsync
  # The events log tests list the zips they make with unzip -l.
  unzip
  # The web server's tests talk to it with curl.
  curl
  # The network tests list sockets with ss and set up namespaces with ip.
  iproute2
  # The browser UI's test drives headless Chromium over the DevTools protocol
  # from Debian's python3 with its websocket module.
  chromium python3-websocket
  # The cloud tests check request signatures against botocore's signer.
  python3-botocore
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "deps: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Start-up switches the process locale to en_US.UTF-8; it must exist.
if ! locale -a 2>/dev/null | grep -qi '^en_US\.utf-\?8$'; then
  echo "deps: generating the en_US.UTF-8 locale"
  if [ -f /etc/locale.gen ]; then
    $SUDO sed -i 's/^# *\(en_US.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^en_US.UTF-8 UTF-8' /etc/locale.gen || echo 'en_US.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
    $SUDO locale-gen >/dev/null
  else
    $SUDO localedef -i en_US -f UTF-8 en_US.UTF-8
  fi
fi

# The cloud tests run npm's storage stand-ins (s3rver, azurite) on loopback.
# They are installed from the lock file kept in tests/stand_ins, checked by
# the hashes it holds and without running their install scripts, into a
# folder outside the tree; a folder already holding that lock file is kept.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "deps: installing nodejs and npm"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends nodejs npm
fi
stand_ins_source="$(cd "$(dirname "$0")/../tests/stand_ins" && pwd)"
stand_ins_dir="${ZUZA_STAND_INS_DIR:-/opt/zuza/stand-ins}"
if ! cmp -s "$stand_ins_source/package-lock.json" "$stand_ins_dir/package-lock.json" ||
   [ ! -d "$stand_ins_dir/node_modules" ]; then
  echo "deps: installing the cloud stand-ins into $stand_ins_dir"
  $SUDO mkdir -p "$stand_ins_dir"
  $SUDO cp "$stand_ins_source/package.json" "$stand_ins_source/package-lock.json" "$stand_ins_dir/"
  (cd "$stand_ins_dir" && $SUDO npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
fi

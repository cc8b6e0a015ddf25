#!/usr/bin/env bash
# Installs the Debian packages zodo builds, tests and runs with.
# Idempotent: when everything is present it only checks and returns.
#
#   install-deps.sh              what building and running zodo needs
#   install-deps.sh --for-tests  also Postfix, for the milter's integration
#                                test; left out when another mail server
#                                (exim4, sendmail, ...) is installed, since
#                                installing Postfix would remove it: that
#                                test then skips itself
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  libicu-dev libsqlite3-dev libldap-dev libssl-dev
  nlohmann-json3-dev libcli11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  slapd ldap-utils python3
  libmilter-dev
)

if [ "${1:-}" = --for-tests ]; then
  # Which installed package is the machine's mail server, if any.
  other_mta=$(dpkg-query -W -f='${Package} ${Status} ${Provides}\n' 2>/dev/null |
    awk '/install ok installed/ && /mail-transport-agent/ && $1 != "postfix" {print $1}' |
    head -n 1)
  if [ -n "$other_mta" ]; then
    echo "install-deps: $other_mta is this machine's mail server; not installing Postfix" \
      "(the Postfix test will skip)"
  else
    packages+=(postfix)
  fi
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive

# Postfix is only here for the milter's integration test, which runs its own
# instance: no system configuration, and the system service neither started
# by the installation nor enabled.
with_postfix=false
for p in "${missing[@]}"; do
  if [ "$p" = postfix ]; then with_postfix=true; fi
done
policy_added=false
if $with_postfix; then
  echo "postfix postfix/main_mailer_type select No configuration" | $SUDO debconf-set-selections
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    # invoke-rc.d asks this script whether a package may start its service:
    # 101 says no.
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
    $SUDO chmod 755 /usr/sbin/policy-rc.d
    policy_added=true
    trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
  fi
fi

$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

if $with_postfix; then
  if [ -d /run/systemd/system ]; then
    $SUDO systemctl disable --now postfix.service >/dev/null 2>&1 || true
  elif command -v update-rc.d >/dev/null; then
    $SUDO update-rc.d postfix disable >/dev/null 2>&1 || true
  fi
  if $policy_added; then
    $SUDO rm -f /usr/sbin/policy-rc.d
    trap - EXIT
  fi
fi

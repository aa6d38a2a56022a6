# Installs the Debian packages that are missing; sourced by the set-up scripts.
install_missing() {
    local missing=()
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

BUILD_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev nlohmann-json3-dev libgtest-dev
                libgmock-dev fonts-dejavu-core libgl-dev libqt6sql6-sqlite libqt6sql6-psql
                qt6-charts-dev libqt6opengl6-dev libssl-dev libsodium-dev qt6-httpserver-dev
                qt6-websockets-dev libjs-chart.js libsqlite3-dev libpq-dev)

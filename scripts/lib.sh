# Shared steps of the scripts (sourced): installing Debian packages and timing
# the steps of a stage.

# Installs those of the given Debian packages that are missing, as root or
# through sudo.
install_missing_packages() {
  local missing=() p sudo=""
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
  echo "scripts/$(basename "$0"): installing ${missing[*]}"
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# step WHAT: prints how long the step that just ended took, and the total.
step_started=$SECONDS
step() {
  echo "scripts/$(basename "$0"): $1 took $((SECONDS - step_started)) s (total $SECONDS s)"
  step_started=$SECONDS
}

# Sourced by the drive fixtures: their mount folder behind a drive letter of this build's Wine
# prefix. Needs folder and letter; sets link and sudo.
link="${WINEPREFIX:?WINEPREFIX must name the prefix the tests run in}/dosdevices/${letter}:"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo -n"

# A letter whose drive another fixture has mounted is neither taken over nor taken away: that
# fixture's tests would lose their drive in the middle of a run.
taken_elsewhere() {
  [ -L "$link" ] && [ "$(readlink "$link")" != "$folder" ] && mountpoint -q "$(readlink "$link")"
}

# Ends the setup when the letter is another fixture's.
claim_letter() {
  if taken_elsewhere; then
    echo "drive $letter: already belongs to $(readlink "$link")" >&2
    exit 1
  fi
}

# Takes the letter (when it is ours) and the mount away.
release_drive() {
  taken_elsewhere || rm -f "$link"
  if mountpoint -q "$folder"; then $sudo umount "$folder"; fi
}

# Sourced by run.sh and test.sh. Run with sudo, a script installs what is missing as root and then
# starts itself again as the user who ran sudo, so that the build, the app and its settings belong
# to that user and nothing in the tree is left owned by root:
#   as_invoking_user "$0" "$@"    (returns only when there is no one to drop to: plain root, or a user)
as_invoking_user() {
  if [ "$(id -u)" -ne 0 ] || [ -z "${SUDO_USER:-}" ] || [ "${SUDO_USER}" = root ]; then
    return 0
  fi
  local user=$SUDO_USER group uid here
  group=$(id -gn "$user")
  uid=$(id -u "$user")
  here=$(cd "$(dirname "$1")/.." && pwd)

  # Build folders an earlier run as root left behind are handed to the user.
  for tree in "$here"/build "$here"/build-*; do
    if [ -e "$tree" ] && [ -n "$(find "$tree" -maxdepth 3 -user root -print -quit 2>/dev/null)" ]; then
      echo "Giving $tree (made by an earlier run as root) to $user"
      chown -R "$user:$group" "$tree"
    fi
  done

  # sudo keeps DISPLAY and XAUTHORITY; the user's sound servers are found through their runtime folder.
  local runtime=/run/user/$uid
  exec sudo -u "$user" -H env ${DISPLAY:+DISPLAY="$DISPLAY"} ${XAUTHORITY:+XAUTHORITY="$XAUTHORITY"} \
    ${WAYLAND_DISPLAY:+WAYLAND_DISPLAY="$WAYLAND_DISPLAY"} \
    ${CMAKE_BUILD_PARALLEL_LEVEL:+CMAKE_BUILD_PARALLEL_LEVEL="$CMAKE_BUILD_PARALLEL_LEVEL"} \
    $([ -d "$runtime" ] && echo "XDG_RUNTIME_DIR=$runtime") "$@"
}

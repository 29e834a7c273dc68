#!/usr/bin/env bash
# The house's floors: each layer includes only what lies below it (ondisk/, the byte layouts,
# at the bottom), and the core includes no Qt and no OS header (only platform/machine/ speaks to Linux). Prints every include that
# breaks a floor and fails.
set -u
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$root" || exit 2
os='<(unistd|fcntl|dirent|poll|pthread|termios|dlfcn|pwd|grp|spawn|sys/[a-z_]+|linux/[a-z_]+|scsi/[a-z_]+)\.h>'
qt='<Q[A-Za-z]+>|<Qt[A-Za-z]+/'
fail=0
check() {  # folder, pattern of forbidden includes, what is wrong
  local hits
  hits=$(find "$1" \( -name '*.h' -o -name '*.cpp' \) -not -path 'platform/machine/*' -print0 2>/dev/null |
         xargs -0 -r grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*($2)" || true)
  if [ -n "$hits" ]; then
    printf '%s: %s\n' "$3" "$hits" | sed 's/^/  /'
    fail=1
  fi
}
core_bad="$os|$qt"
check ondisk "\"(platform|media|device|app|ui|tools|installer|program)/|$core_bad" "ondisk/ reaches up or into the OS"
check platform "\"(media|device|app|ui|tools|installer|program)/|$core_bad" "platform/ reaches up or into the OS"
check device "\"(media|app|ui|tools|installer|program)/|$core_bad" "device/ reaches up or into the OS"
check media "\"(app|ui|tools|installer|program)/|$core_bad" "media/ reaches up or into the OS"
check app "\"(ui|tools|installer|program)/|$core_bad" "app/ reaches up or into the OS"
# The programs' shared command-line rules sit below the three front ends, which stand side by side.
check program "\"(ui|tools|installer)/" "program/ reaches into a front end"
check ui "\"(tools|installer)/" "ui/ reaches into another front end"
check installer "\"(ui|tools)/" "installer/ reaches into another front end"
hits=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"(media|device|app|ui|tools)/' platform/machine || true)
if [ -n "$hits" ]; then printf 'platform/machine/ reaches up:\n%s\n' "$hits"; fail=1; fi
[ "$fail" = 0 ] && echo "every layer includes only what lies below it"
exit "$fail"

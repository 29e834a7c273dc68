#!/usr/bin/env bash
# The bash completion of kelvoran-cli and kelvoran-machine, as bash calls it on Tab: commands,
# options and the drive numbers of the machine the command line names. It also offers every
# command and option that --help prints, so that it cannot fall behind the tools.
#   completion_test.sh COMPLETION_SCRIPT BIN_DIR
set -uo pipefail
export LC_ALL=C
script=$1
export PATH=$2:$PATH
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvoran-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME=$work/xdg HOME=$work
unset KELVORAN_MACHINE
# shellcheck source=/dev/null
source "$script"
failures=0

# Completes the words given (the last one is the word under the cursor).
offers() {
  local function=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$*" COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  "$function"
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}
expect() {
  local wanted=$1 got
  shift
  got=$(offers "$@")
  if [[ $got != "$wanted" ]]; then
    echo "FAIL: ${*:2}<Tab> offered '$got', not '$wanted'"
    failures=$((failures + 1))
  fi
}
# Every word of the list is among what the completion offers.
expect_all() {
  local list=$1 got word
  shift
  got=" $(offers "$@") "
  for word in $list; do
    if [[ $got != *" $word "* ]]; then
      echo "FAIL: ${*:2}<Tab> does not offer '$word' (it offers:$got)"
      failures=$((failures + 1))
    fi
  done
}

m=$work/machine
# No machine yet: no drive numbers, and the default machine is not made by a Tab.
expect "" _kelvoran_cli kelvoran-cli scan ""
[[ -e $XDG_DATA_HOME ]] && { echo "FAIL: a Tab made the default machine"; failures=$((failures + 1)); }

kelvoran-machine --machine "$m" init >/dev/null
kelvoran-machine --machine "$m" add-drive >/dev/null
expect "0 1 2 3" _kelvoran_cli kelvoran-cli --machine "$m" scan ""
expect "0 1 2 3" _kelvoran_cli kelvoran-cli --machine = "$m" eject ""
expect "0 1 2 3" _kelvoran_machine kelvoran-machine --machine "$m" insert ""
KELVORAN_MACHINE=$m expect "0 1 2 3" _kelvoran_cli kelvoran-cli --yes assign ""
expect "assign backup edit eject list restore scan verify" _kelvoran_cli kelvoran-cli --machine "$m" ""
expect "0 1 2 3" _kelvoran_cli kelvoran-cli --machine "$m" backup ""
expect "0 1 2 3" _kelvoran_cli kelvoran-cli --machine "$m" restore --map x.map mo.img ""
expect "0 1 2 3" _kelvoran_machine kelvoran-machine --machine "$m" detach ""
expect "--image" _kelvoran_cli kelvoran-cli scan --i
expect "nsr pcat sfpd" _kelvoran_cli kelvoran-cli edit 1 format ""
expect "--fs --full --label --size" _kelvoran_cli kelvoran-cli edit 1 format pcat create 0 --
expect "FAT NTFS" _kelvoran_cli kelvoran-cli edit 1 reformat 2 --fs ""
expect "formatted offline online unformatted writable write-protect" _kelvoran_machine kelvoran-machine set 0 ""
expect "1.3GB 128MB 2.3GB 230MB 540MB 640MB" _kelvoran_machine kelvoran-machine insert 2 --new ""

# attach N and --device offer block devices only, and the folders that lead to them.
devdir=$work/dev
mkdir -p "$devdir/disk/by-id"
touch "$devdir/plain-file"
mkfifo "$devdir/a-fifo"
loopnode=$(ls /dev/loop[0-9]* 2>/dev/null | head -n 1)
if [[ -n $loopnode && -b $loopnode ]]; then
  ln -s "$loopnode" "$devdir/disk/by-id/usb-MO_DRIVE-0:0"
  ln -s "$loopnode" "$devdir/blockdev"
  expect "$devdir/blockdev $devdir/disk/" _kelvoran_machine kelvoran-machine --machine "$m" attach 3 "$devdir/"
  expect "$devdir/disk/by-id/usb-MO_DRIVE-0:0" _kelvoran_machine kelvoran-machine attach 3 "$devdir/disk/by-id/u"
  expect "$devdir/blockdev" _kelvoran_machine kelvoran-machine add-drive --device "$devdir/b"
else
  echo "no block device to complete here: only the refusals are checked"
fi
expect "" _kelvoran_machine kelvoran-machine attach 3 "$devdir/plain"
expect "" _kelvoran_machine kelvoran-machine attach 3 "$devdir/a-"
expect "" _kelvoran_machine kelvoran-machine attach 3 /dev/nul
expect "" _kelvoran_machine kelvoran-machine add-drive --device /dev/tt

# What --help prints: commands and edit steps (first words of indented lines) and options.
expect_all "$(kelvoran-cli --help | sed -n '/^commands:/,/^questions/s/^  \([a-z][a-z]*\) .*/\1/p')" \
  _kelvoran_cli kelvoran-cli ""
expect_all "$(kelvoran-cli --help | sed -n '/^steps/,$s/^  \([a-z][a-z]*\).*/\1/p')" \
  _kelvoran_cli kelvoran-cli edit 0 ""
expect_all "$(kelvoran-machine --help | sed -n 's/^  \([a-z][a-z-]*\).*/\1/p' | sort -u | tr '\n' ' ')" \
  _kelvoran_machine kelvoran-machine ""
expect_all "--machine --help --version" _kelvoran_machine kelvoran-machine --
expect_all "--machine --yes --no --json --help --version" _kelvoran_cli kelvoran-cli --
for command in $(kelvoran-machine --help | sed -n 's/^  \([a-z][a-z-]*\).*/\1/p' | sort -u); do
  options=$(kelvoran-machine --help | grep -E "^  $command( |$)|^           " | grep -oE -- '--[a-z-]+' | sort -u)
  # Continuation lines belong to insert, the only command whose usage takes two lines.
  [[ $command == insert ]] || options=$(kelvoran-machine --help | grep -E "^  $command( |$)" | grep -oE -- '--[a-z-]+' | sort -u)
  [[ -n $options ]] && expect_all "$options" _kelvoran_machine kelvoran-machine "$command" 0 --
done
for command in list scan backup restore verify; do
  options=$(kelvoran-cli --help | grep -E "^  $command " | grep -oE -- '--[a-z-]+' | sort -u)
  expect_all "$options" _kelvoran_cli kelvoran-cli "$command" --
done

[[ $failures -eq 0 ]] && echo "completion: all offered"
exit $((failures > 0))

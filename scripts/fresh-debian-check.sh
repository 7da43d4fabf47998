#!/usr/bin/env bash
# Runs the README's two commands, `make test` and then `make run`, on a brand-new Debian 12 as a
# newcomer meets it: a minimal bookworm system built from nothing with mmdebstrap (essential
# packages and apt only, plus git, make, sudo and python3), the project cloned into root's home
# folder, no display, and another apt-get busy installing something at the start, as on a
# machine that installs updates right after booting. A package that install-deps.sh forgets, a
# test that needs something only a developer's machine has, or a lock it does not wait for
# shows here before a user meets it. The system reaches nothing but the package archive.
#
#   usage: scripts/fresh-debian-check.sh [RUNS]
#     RUNS  how many times, each in a system of its own (default 1; 2 shows a flaky step)
#   What is cloned is the checkout's HEAD: committed work only.
#   JOBS=N caps the build's and the tests' jobs (default: every core); KEEP=1 keeps each system
#   (in /var/tmp/tolvex-fresh.*) for a look afterwards. Needs root; takes 10 to 20 minutes a run
#   on 6 cores, most of it the build. Each run's whole output goes to its log, named at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-1}
[[ $(id -u) -eq 0 ]] || { echo "fresh-debian-check: needs root (mmdebstrap, chroot, mounts)" >&2; exit 1; }
scripts/install-deps.sh fresh

# The project as a clone sees it: a bundle of HEAD, cloned inside the new system.
bundle=$(mktemp /var/tmp/tolvex-fresh-bundle.XXXXXX)
trap 'rm -f "$bundle"' EXIT
git bundle create -q "$bundle" HEAD

# The steps inside the new system, as root in its home folder. The other apt-get updates the
# package lists and installs a package the project does not use, so that it takes the lock
# first and nothing it installs hides a package the project forgot.
inside=$(cat <<'EOF'
set -euo pipefail
cd /root
git -c advice.detachedHead=false clone -q /tmp/project.bundle TolvexResizer
cd TolvexResizer
(apt-get update -qq && apt-get install -y -qq --no-install-recommends unattended-upgrades) \
  >/tmp/other-apt-get.log 2>&1 &
other=$!
sleep 1  # it takes the lock of the package lists at once
echo "== make test"
make test
echo "== make run"
make run
echo "== the other apt-get"
wait "$other" && echo "finished" || echo "ended with status $?"
EOF
)

failed=0
for ((run = 1; run <= runs; run++)); do
  root=$(mktemp -d /var/tmp/tolvex-fresh.XXXXXX)
  log=$root.log
  echo "fresh-debian-check: run $run of $runs in $root (log: $log)"
  start=$SECONDS
  status=0
  {
    mmdebstrap --variant=apt --include=git,make,sudo,python3 bookworm "$root" &&
      cp /etc/resolv.conf "$root/etc/resolv.conf" &&
      cp "$bundle" "$root/tmp/project.bundle" &&
      # A mount namespace of its own: /proc, /sys and /dev go away with the run.
      unshare --mount --propagation private bash -c '
        set -e
        root=$1
        mount -t proc proc "$root/proc"
        mount -t sysfs sysfs "$root/sys"
        mount --rbind /dev "$root/dev"
        mount -t tmpfs tmpfs "$root/dev/shm"
        exec chroot "$root" env -i HOME=/root TERM=dumb LANG=C.UTF-8 ${JOBS:+JOBS=$JOBS} \
          PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin bash -c "$2"
      ' _ "$root" "$inside"
  } >"$log" 2>&1 || status=$?
  elapsed=$((SECONDS - start))
  if ((status == 0)); then
    echo "fresh-debian-check: run $run passed in $((elapsed / 60)) min $((elapsed % 60)) s"
  else
    failed=1
    echo "fresh-debian-check: run $run FAILED (status $status) after $((elapsed / 60)) min; the end of $log:"
    tail -n 40 "$log" | sed 's/^/  /'
  fi
  grep -h "install-deps: waiting" "$log" | sort -u | sed 's/^/  /' || true
  [[ ${KEEP:-} == 1 ]] || rm -rf --one-file-system "$root"
done
exit "$failed"

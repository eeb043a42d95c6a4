#!/usr/bin/env bash
# The GStreamer source and the RTSP server at work on the booted box, behind check_package.sh, which
# has purged everything again. Part of scripts/check-package, which has fetched what they need: the
# box has no way out.
#
#   check_video_packages.sh PROCESS_NUMBER_OF_ITS_SYSTEMD FOLDER_FOR_LOGS
# shellcheck source=scripts/lib/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"
script_name=check-package
box="$1"
folder="$2"
# shellcheck source=scripts/lib/box.sh
source scripts/lib/box.sh

readonly camera_port=9104 service=kestrelbridge-rtsp password=/etc/kestrelbridge-rtsp.password

# plays URL [PROTOCOL]: whether a player of any user's gets a second of it.
plays() {
  on_box setpriv --reuid nobody --regid nogroup --clear-groups --no-new-privs env HOME=/tmp \
    timeout 20 gst-launch-1.0 -q rtspsrc "location=$1" "protocols=${2:-tcp}" latency=0 ! rtph264depay ! \
    fakesink num-buffers=30 >/dev/null 2>&1
}

server_pid() { on_box systemctl show --value --property MainPID $service; }

step 'The GStreamer source and the RTSP server: install'
on_box env DEBIAN_FRONTEND=noninteractive apt-get -q -o Dpkg::Use-Pty=0 install \
  --no-install-recommends -y /root/kestrelbridge.deb /root/gstreamer1.0-kestrelbridge.deb \
  /root/kestrelbridge-rtsp.deb gstreamer1.0-tools >"$folder/apt.log" 2>&1 ||
  { tail -n 20 "$folder/apt.log" && give_up 'apt could not install them'; }
look gst-inspect-1.0 kestrelbridgesrc || give_up 'GStreamer does not know kestrelbridgesrc'
if look systemctl is-enabled $service || look systemctl is-active $service; then
  give_up "$service is on without having been asked for"
fi
done_with 'kestrelbridgesrc is known; the server is there, and off.'

step 'The RTSP server under its restrictions'
on_box sh -c "echo 'KESTRELBRIDGE_OPTIONS=--port=$camera_port' >/etc/default/kestrelbridge"
on_box systemctl restart kestrelbridge
# By its number on the box: killing what started it would leave it there.
on_box sh -c "kestrelctl camera --listen 192.168.2.1:$camera_port --loop --duration 120 >/dev/null 2>&1 &
  echo \$! >/run/check-camera.pid"
on_box systemctl enable --now $service >/dev/null 2>&1 || give_up "$service does not start"
on_box systemd-analyze verify --man=no /usr/lib/systemd/system/$service.service ||
  give_up "the unit $service has faults"
on_box systemd-analyze security --threshold=15 $service.service | tail -n 1 ||
  give_up "$service may do too much"
status="$(on_box cat "/proc/$(server_pid)/status")"
for line in "Uid:.*$(on_box id -u kestrelbridge-rtsp)" 'CapPrm:.*0000000000000000' 'NoNewPrivs:.*1' 'Seccomp:.*2'; do
  grep -qE "^$line$" <<<"$status" || give_up "the server is not restricted: no $line in its status"
done
wait_for 20 plays rtsp://127.0.0.1:8554/live || give_up 'no picture over the connection'
plays rtsp://127.0.0.1:8554/live udp || give_up 'no picture by UDP'
before="$(server_pid)"
on_box systemctl restart kestrelbridge
wait_for 20 plays rtsp://127.0.0.1:8554/live || give_up 'no picture after a restart of the daemon'
[[ "$(server_pid)" == "$before" ]] || give_up 'the server did not outlive the daemon'
done_with 'The picture comes, by UDP and over the connection.'

on_box sh -c "umask 027; echo 'pilot:secret' >$password && chgrp kestrelbridge-rtsp $password
  echo 'KESTRELBRIDGE_RTSP_OPTIONS=--listen 0.0.0.0 --password-file $password' >/etc/default/kestrelbridge-rtsp"
on_box systemctl restart $service || give_up "$service does not start with a password file"
if plays rtsp://127.0.0.1:8554/live; then give_up 'a stranger sees the picture'; fi
plays rtsp://pilot:secret@127.0.0.1:8554/live || give_up 'no picture for whom it is meant'
done_with 'With a password file it shows the picture to whom it is meant.'

step 'The GStreamer source and the RTSP server: purge'
on_box sh -c 'kill "$(cat /run/check-camera.pid)"; rm /run/check-camera.pid'
camera_has_left() { ! look grep -q ' 0102A8C0:2390 ' /proc/net/udp; } # 192.168.2.1:9104
wait_for 10 camera_has_left || give_up 'the camera does not end'
on_box dpkg --purge kestrelbridge-rtsp >/dev/null 2>&1 || give_up 'kestrelbridge-rtsp cannot be purged'
if look systemctl is-active $service; then give_up "$service is purged, and still running"; fi
on_box dpkg --purge gstreamer1.0-kestrelbridge kestrelbridge >/dev/null 2>&1
if on_box getent passwd | grep kestrelbridge; then give_up 'purged, and its users are still there'; fi
for path in $password /etc/default/kestrelbridge-rtsp /run/kestrelbridge-rtsp \
  /etc/systemd/system/multi-user.target.wants/$service.service; do
  if look test -e "$path" || look test -L "$path"; then give_up "purged, and $path is still there"; fi
done
done_with 'Purged: nothing in /run and /etc, no users.'

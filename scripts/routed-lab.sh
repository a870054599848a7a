#!/bin/bash
# SPDX-License-Identifier: MIT
# Sourced by the labs of segments behind a router (scripts/relay-lab, scripts/ansible-lab): a
# switch namespace holds one bridge per segment, a router namespace has a leg on each, and every
# host is a network namespace of its own on one of them; devices run a real responder in a PID
# namespace of their own. The sourcing script sets base (the labs' folder), ns_prefix (of its
# namespaces), lab_id, korvanectl, and defines die.

lab_dir() { echo "$base/$lab_id"; }
ns() { echo "$ns_prefix-$lab_id-$1"; }
on() {
    local host=$1
    shift
    ip netns exec "$(ns "$host")" "$@"
}

# A host on segment SEG (bridge brSEG): its namespace, its eth0 with ADDRESS, MAC and a route.
add_host() {
    local host=$1 segment=$2 address=$3 mac=$4 gateway=$5
    ip netns add "$(ns "$host")"
    echo "$(ns "$host")" >>"$(lab_dir)/namespaces"
    ip -n "$(ns switch)" link add name "$host" type veth peer name eth0 netns "$(ns "$host")"
    ip -n "$(ns switch)" link set dev "$host" master "br$segment" up
    on "$host" ip link set lo up
    [ -z "$mac" ] || on "$host" ip link set eth0 address "$mac"
    on "$host" ip addr add "$address/24" broadcast + dev eth0
    on "$host" ip link set eth0 up
    [ -z "$gateway" ] || on "$host" ip route add default via "$gateway" dev eth0
}

# Device HOST's responder, again and again until the lab stops: each run is one boot.
supervise() {
    local host=$1 dir=$2
    trap '' INT
    while [ ! -e "$(lab_dir)/stopping" ]; do
        ip netns exec "$(ns "$host")" unshare --pid --fork --mount-proc \
            env KORVANE_ROOT="$dir" KORVANE_RESOLV_CONF="$dir/resolv.conf" \
            "$korvanectl" responder --verbose >>"$dir/log" 2>&1 </dev/null || true
        [ -e "$(lab_dir)/stopping" ] || sleep 0.2
    done
}

# The switch and the router, IP forwarding on.
add_switch_and_router() {
    ip netns add "$(ns switch)"
    echo "$(ns switch)" >>"$(lab_dir)/namespaces"
    ip netns add "$(ns router)"
    echo "$(ns router)" >>"$(lab_dir)/namespaces"
    on router ip link set lo up
    on router sysctl -qw net.ipv4.ip_forward=1
}

# Segment 10.SEG.0.0/24: its bridge and the router's leg on it.
add_segment() {
    local segment=$1
    ip -n "$(ns switch)" link add "br$segment" type bridge
    ip -n "$(ns switch)" link set "br$segment" up
    ip -n "$(ns switch)" link add name "r$segment" type veth peer name "eth$segment" \
        netns "$(ns router)"
    ip -n "$(ns switch)" link set dev "r$segment" master "br$segment" up
    on router ip addr add "10.$segment.0.254/24" broadcast + dev "eth$segment"
    on router ip link set "eth$segment" up
}

# Lays out and starts every device, then waits until each has re-applied its stored settings
# (which marks "reconnect").
start_devices() {
    local host dir
    while read -r host; do
        dir=$(lab_dir)/$host
        mkdir -p "$dir"
        on "$host" "$korvanectl" device init --interface eth0 --root "$dir" >/dev/null
        # Keys of section "service" a lab gives this device from its first start.
        [ ! -e "$(lab_dir)/$host.service" ] || cat "$(lab_dir)/$host.service" >>"$dir/c/korvane/config.ini"
        : >"$dir/resolv.conf"
        supervise "$host" "$dir" </dev/null >/dev/null 2>&1 &
        echo "$!" >>"$(lab_dir)/pids"
    done <"$(lab_dir)/devices"
    local deadline=$(($(date +%s) + 60 + $(wc -l <"$(lab_dir)/devices") / 4))
    while read -r host; do
        until grep -q '^reconnect=1' "$(lab_dir)/$host/d/encoder/NetSet.ini" 2>/dev/null; do
            [ "$(date +%s)" -lt "$deadline" ] || die "device $host did not come up"
            sleep 0.2
        done
    done <"$(lab_dir)/devices"
}

# Ends the supervisors and the servers, then every process left in the lab's namespaces (all
# started by the lab), then removes the namespaces (their links go with them) and the files.
lab_down_quietly() {
    local dir pid name tries=0
    dir=$(lab_dir)
    [ -d "$dir" ] || return 0
    touch "$dir/stopping"
    while read -r name; do
        for pid in $(ip netns pids "$name" 2>/dev/null); do kill -TERM "$pid" 2>/dev/null || true; done
    done <"$dir/namespaces"
    while read -r pid; do
        while kill -0 "$pid" 2>/dev/null && [ "$tries" -lt 50 ]; do
            sleep 0.1
            tries=$((tries + 1))
        done
        kill -KILL "$pid" 2>/dev/null || true
    done <"$dir/pids"
    while read -r name; do
        for pid in $(ip netns pids "$name" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
    done <"$dir/namespaces"
    wait 2>/dev/null || true
    while read -r name; do ip netns del "$name" 2>/dev/null || true; done <"$dir/namespaces"
    rm -rf "$dir"
    rmdir "$base" 2>/dev/null || true
}

failures=0
check() {
    local what=$1
    shift
    if "$@"; then
        echo "ok: $what"
    else
        echo "FAILED: $what" >&2
        failures=$((failures + 1))
    fi
}

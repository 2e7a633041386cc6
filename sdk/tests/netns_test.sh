#!/bin/bash
# Devices as separate hosts: three simulator processes and the SDK, each in
# a network namespace of its own, joined by veth pairs to a bridge that
# lives in a fifth namespace. Nothing is created in, or sent from, the
# host's own namespace. Needs root; exits 77 (skipped) otherwise.
#   netns_test.sh <tevra-devsim> <netns_client>
set -u
DEVSIM=$1
CLIENT=$2
[ "$(id -u)" -eq 0 ] || { echo "SKIP: network namespaces need root"; exit 77; }
command -v ip >/dev/null || { echo "SKIP: no ip command"; exit 77; }

TAG="tsdk$$"
SW="$TAG-sw"
HOSTS=("$TAG-sdk" "$TAG-d1" "$TAG-d2" "$TAG-d3")
ADDRS=(10.231.0.1 10.231.0.11 10.231.0.12 10.231.0.13)
WORK=$(mktemp -d)
PIDS=()

cleanup() {
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
    for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null; done
    for ns in "${HOSTS[@]}" "$SW"; do ip netns del "$ns" 2>/dev/null; done
    rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

fail() { echo "FAIL: $*"; exit 1; }

ip netns add "$SW" 2>/dev/null || { echo "SKIP: cannot create network namespaces here"; exit 77; }
ip -n "$SW" link add br0 type bridge || fail "bridge"
ip -n "$SW" link set br0 up
for i in "${!HOSTS[@]}"; do
    ns=${HOSTS[$i]}
    ip netns add "$ns" || fail "netns $ns"
    # Created inside the switch namespace, the peer moved straight into the host's.
    ip -n "$SW" link add "p$i" type veth peer name eth0 netns "$ns" || fail "veth $i"
    ip -n "$SW" link set "p$i" master br0 up
    ip -n "$ns" link set lo up
    ip -n "$ns" addr add "${ADDRS[$i]}/24" brd + dev eth0
    ip -n "$ns" link set eth0 up
done

for i in 1 2 3; do
    ip netns exec "${HOSTS[$i]}" "$DEVSIM" --count 1 --first-ip "${ADDRS[$i]}" --password "ns-pass-$i" \
        --seed "$((i + 100))" --reboot-ms 300 --run-seconds 60 --quiet > "$WORK/dev$i.out" 2>&1 &
    PIDS+=($!)
done
for i in 1 2 3; do
    for _ in $(seq 50); do grep -q ready "$WORK/dev$i.out" && break; sleep 0.1; done
    grep -q ready "$WORK/dev$i.out" || fail "device $i did not start: $(cat "$WORK/dev$i.out")"
done

SDK_NS=${HOSTS[0]}
found=$(timeout 20 ip netns exec "$SDK_NS" "$CLIENT" search 10.231.0.1 37810 1500)
echo "$found"
[ "$(echo "$found" | grep -c '^FOUND')" -eq 3 ] || fail "expected 3 devices"
for a in 10.231.0.11 10.231.0.12 10.231.0.13; do
    echo "$found" | grep -q "^FOUND $a " || fail "device $a missing"
done

"$DEVSIM" --make-package "$WORK/fw.bin" --package-version "V7.0 netns" --package-size 300000 || fail "package"
result=$(timeout 40 ip netns exec "$SDK_NS" "$CLIENT" upgrade 10.231.0.1 37810 10.231.0.12 "$WORK/fw.bin" admin ns-pass-2 2>"$WORK/up.err"); cat "$WORK/up.err"
echo "$result"
[ "$result" = "FINAL 1017" ] || fail "upgrade across the bridge"
result=$(timeout 40 ip netns exec "$SDK_NS" "$CLIENT" upgrade 10.231.0.1 37810 10.231.0.13 "$WORK/fw.bin" admin ns-pass-2)
echo "$result"
[ "$result" = "FINAL 1003" ] || fail "another host's password must be refused"

found=$(timeout 20 ip netns exec "$SDK_NS" "$CLIENT" search 10.231.0.1 37810 1000)
echo "$found" | grep -q "^FOUND 10.231.0.12 .* V7.0 netns$" || fail "new version not seen: $found"
echo "PASS"

# Sourced by the test scripts that run the program in a network namespace of their own: a veth with an
# address and a default route (nothing behind it), the network the SDK service wants before it starts.
qv_netns_network() {
    ip link set lo up
    ip link add qv0 type veth peer name qv1
    ip addr add 192.0.2.10/24 brd + dev qv0
    ip link set qv1 up
    ip link set qv0 up
    ip route add default via 192.0.2.1 dev qv0
}

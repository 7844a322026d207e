// Network addresses: parsers, texts, comparisons and socket-address conversion.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/un.h>

#include <string>

#include "common/log_hook_capture.h"
#include "libpal/network/os_addr.h"

namespace {

// Returning one text for a refused input lets a single table hold both outcomes. The result is a
// std::string because the buffer is local.
std::string v6text(const char *in) {
    os_ipv6 a;
    if (!os_ipv6_cstr_set(&a, in)) return "FAIL";
    char buf[OS_IPV6_CSTR_MAXN];
    return os_ipv6_cstr(&a, buf, sizeof buf);
}

TEST(OsAddr, Ipv4Parse) {
    // The bytes in b matter only when ok is 1; the refused rows leave them zero.
    struct Case {
        const char *text;
        int ok;
        uint8_t b[4];
    } cases[] = {
        {"1.2.3.4", 1, {1, 2, 3, 4}},
        {"255.255.255.255", 1, {255, 255, 255, 255}},
        {"001.2.3.4", 1, {1, 2, 3, 4}},
        {"1.2.3.", 1, {1, 2, 3, 0}},  // an empty group reads 0
        {"256.1.1.1", 0, {}},
        {"1.2.3.4.5", 0, {}},
        {"1.2.3.4.", 0, {}},
        {"1.2.3", 0, {}},
        {"", 0, {}},
        {" 1.2.3.4", 0, {}},
        {"1.2.3.4x", 0, {}},
        {"99999999999.1.1.1", 0, {}},
        {"localhost", 0, {}},
    };
    for (const auto &c : cases) {
        os_ipv4 a = {{9, 9, 9, 9}};
        EXPECT_EQ(os_ipv4_cstr_set(&a, c.text), c.ok) << c.text;
        // A null target makes the parser a plain validity check with the same answer.
        EXPECT_EQ(os_ipv4_cstr_set(nullptr, c.text), c.ok) << c.text;
        const uint8_t keep[4] = {9, 9, 9, 9};
        EXPECT_EQ(memcmp(a.addr, c.ok ? c.b : keep, 4), 0) << c.text;
    }
    os_ipv4 a;
    ASSERT_TRUE(os_ipv4_cstr_set(&a, "10.0.200.7"));
    char buf[OS_IPV4_CSTR_MAXN];
    EXPECT_STREQ(os_ipv4_cstr(&a, buf, sizeof buf), "10.0.200.7");
    ASSERT_TRUE(os_ipv4_cstr_set(&a, "127.0.0.1"));
    EXPECT_TRUE(os_ipv4_is_loopback(&a));
    ASSERT_TRUE(os_ipv4_cstr_set(&a, "127.0.0.2"));
    EXPECT_FALSE(os_ipv4_is_loopback(&a));
    LogCapture cap;
    // The size is checked against the constant and not against the text, so even a short address
    // is refused when the buffer is one byte under it.
    EXPECT_EQ(os_ipv4_cstr(&a, buf, OS_IPV4_CSTR_MAXN - 1), nullptr);
}

TEST(OsAddr, Ipv4SameNet) {
    // The outcome has three values: 1 for the same network, 0 for different ones and -1 when one
    // of the texts does not parse.
    struct Case {
        const char *ip, *mask, *other;
        int want;
    } cases[] = {
        {"192.168.1.10", "255.255.255.0", "192.168.1.200", 1},
        {"192.168.1.10", "255.255.255.0", "192.168.2.10", 0},
        {"10.1.2.3", "0.0.0.0", "8.8.8.8", 1},
        {"10.1.2.3", "255.255.255.255", "10.1.2.3", 1},
        {"10.1.2.3", "255.0.0.0", "bad", -1},
        {"10.1.2.3", "x", "10.1.2.3", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(os_ipv4_cstr_same_net(c.ip, c.mask, c.other), c.want) << c.ip << " " << c.other;
}

TEST(OsAddr, Ipv6ParseAndPrint) {
    struct Case {
        const char *text, *want;
    } cases[] = {
        {"::1", "0000:0000:0000:0000:0000:0000:0000:0001"},
        {"::", "0000:0000:0000:0000:0000:0000:0000:0000"},
        {"fe80::1%3", "fe80:0000:0000:0000:0000:0000:0000:0001%3"},
        {"fe80::1%eth0", "fe80:0000:0000:0000:0000:0000:0000:0001%0"},
        {"ff02::1%7", "ff02:0000:0000:0000:0000:0000:0000:0001%7"},
        {"2001:db8::1%7", "2001:0db8:0000:0000:0000:0000:0000:0001"},  // no scope printed
        {"::FFFF:10.1.2.3", "0000:0000:0000:0000:0000:ffff:0a01:0203"},
        {"::10.1.2.3", "0000:0000:0000:0000:0000:0000:0a01:0203"},
        {"1:2:3:4:5:6:7:8", "0001:0002:0003:0004:0005:0006:0007:0008"},
        {"ABCD:ef01::", "abcd:ef01:0000:0000:0000:0000:0000:0000"},
        {"1::8", "0001:0000:0000:0000:0000:0000:0000:0008"},
        {"1:2:3:4:5:6::8", "0001:0002:0003:0004:0005:0006:0000:0008"},
        {"::2:3:4:5:6:7:8", "0000:0002:0003:0004:0005:0006:0007:0008"},
        {"1:2:3:4:5:6:7", "FAIL"},
        {"1:::2", "FAIL"},
        {"12345::", "FAIL"},
        {"1::2::3", "FAIL"},
        {":1", "FAIL"},
        {"1:", "FAIL"},
        {"1:2:3:4:5:6:7:8:9", "FAIL"},
        {"1::2:3:4:5:6:7:8", "FAIL"},  // "::" must stand for a zero group
        {"g::", "FAIL"},
        {"fe80::1%", "FAIL"},
        {"", "FAIL"},
        {"localhost", "FAIL"},
        {"1.2.3.4", "FAIL"},
    };
    for (const auto &c : cases) EXPECT_EQ(v6text(c.text), c.want) << c.text;

    os_ipv6 a;
    ASSERT_TRUE(os_ipv6_cstr_set(&a, "::1"));
    EXPECT_TRUE(os_ipv6_is_loopback(&a));
    // The whole structure is compared, so a refused text must leave the scope as well as the
    // address bytes unchanged.
    os_ipv6 keep = a;
    EXPECT_FALSE(os_ipv6_cstr_set(&a, "1:::2"));
    EXPECT_EQ(memcmp(&a, &keep, sizeof a), 0);
}

TEST(OsAddr, Ipv6Predicates) {
    // The rows sit at the edges of the ranges. Link-local is decided by the first ten bits, so
    // febf still belongs to it and fec0 is the first site-local prefix. Multicast is any ff
    // prefix, and its link-local part needs the scope digit 2, which ff05 lacks.
    struct Case {
        const char *text;
        int linklocal, sitelocal, multicast, mc_linklocal;
    } cases[] = {
        {"fe80::1", 1, 0, 0, 0},  {"febf::1", 1, 0, 0, 0}, {"fec0::1", 0, 1, 0, 0},
        {"ff02::1", 0, 0, 1, 1},  {"ff05::1", 0, 0, 1, 0}, {"2001:db8::1", 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        os_ipv6 a;
        ASSERT_TRUE(os_ipv6_cstr_set(&a, c.text)) << c.text;
        EXPECT_EQ(os_ipv6_is_linklocal(&a), c.linklocal) << c.text;
        EXPECT_EQ(os_ipv6_is_sitelocal(&a), c.sitelocal) << c.text;
        EXPECT_EQ(os_ipv6_is_multicast(&a), c.multicast) << c.text;
        EXPECT_EQ(os_ipv6_is_mc_linklocal(&a), c.mc_linklocal) << c.text;
    }
    // The scope counts only for link-local addresses.
    os_ipv6 a, b;
    ASSERT_TRUE(os_ipv6_cstr_set(&a, "fe80::1%1"));
    ASSERT_TRUE(os_ipv6_cstr_set(&b, "fe80::1%2"));
    EXPECT_FALSE(os_ipv6_is_equal(&a, &b));
    ASSERT_TRUE(os_ipv6_cstr_set(&a, "2001::1%1"));
    ASSERT_TRUE(os_ipv6_cstr_set(&b, "2001::1%2"));
    EXPECT_TRUE(os_ipv6_is_equal(&a, &b));
    // A scope does not stop the all-zero address from counting as "any".
    ASSERT_TRUE(os_ipv6_cstr_set(&a, "::%5"));
    EXPECT_TRUE(os_ipv6_is_any(&a));
}

// The address is cleared before it is set, so no stack bytes remain in it. Family 0 lets the text
// decide; otherwise 1 is IPv4, 2 is IPv6 and 3 is a unix path. A refused text is reported without
// stopping, because a function that returns a value cannot use ASSERT.
os_ipaddr mk(const char *text, uint16_t port, int family = 0) {
    os_ipaddr a;
    os_ipaddr_clear(&a);
    EXPECT_TRUE(os_ipaddr_set(&a, text, port, family)) << text;
    return a;
}

TEST(OsAddr, IpaddrEquality) {
    os_ipaddr none1, none2;
    os_ipaddr_clear(&none1);
    os_ipaddr_clear(&none2);
    // This gives two values without an address that differ in their port.
    os_ipaddr_port_set(&none2, 5);
    os_ipaddr un;
    os_ipaddr_clear(&un);
    ASSERT_TRUE(os_ipaddr_unix_set_cstr(&un, "/tmp/x", 0));
    // ip_equal ignores the port and equal includes it. The ::ffff form of an IPv4 address matches
    // the plain one, but the same digits behind a bare :: do not. Having no address is not the
    // same as 0.0.0.0.
    struct Case {
        os_ipaddr a, b;
        int ip_equal, equal;
    } cases[] = {
        {mk("::FFFF:10.1.2.3", 80), mk("10.1.2.3", 80), 1, 1},
        {mk("10.1.2.3", 80), mk("::ffff:10.1.2.3", 81), 1, 0},
        {mk("::10.1.2.3", 80), mk("10.1.2.3", 80), 0, 0},
        {mk("10.1.2.3", 1), mk("10.1.2.4", 1), 0, 0},
        {none1, none2, 1, 0},
        {none1, mk("0.0.0.0", 0), 0, 0},
        {un, mk("10.1.2.3", 0), 0, 0},
        {un, un, 1, 1},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        EXPECT_EQ(os_ipaddr_ip_is_equal(&cases[i].a, &cases[i].b), cases[i].ip_equal) << i;
        // The operands are also swapped, since a comparison across families has to give the same
        // answer from either side.
        EXPECT_EQ(os_ipaddr_ip_is_equal(&cases[i].b, &cases[i].a), cases[i].ip_equal) << i;
        EXPECT_EQ(os_ipaddr_is_equal(&cases[i].a, &cases[i].b), cases[i].equal) << i;
    }
}

TEST(OsAddr, IpaddrTexts) {
    // The unix size is used for the shared buffer because unix addresses are refused a buffer of
    // the smaller OS_IPADDR_CSTR_MAXN.
    char buf[OS_UNIXADDR_CSTR_MAXN];
    os_ipaddr a;
    os_ipaddr_clear(&a);
    os_ipaddr_port_set(&a, 99);
    // Without an address the port is not shown either: 99 was set, yet the text ends in 0.
    EXPECT_STREQ(os_ipaddr_cstr(&a, buf, sizeof buf), "0.0.0.0:0");

    struct Case {
        // The three texts differ in their extras: full has brackets and port, host has only the
        // brackets, and ip has neither. A unix path is the same in all three, even with a colon in
        // it.
        os_ipaddr a;
        const char *full, *host, *ip;
    } cases[] = {
        {mk("10.0.0.1", 80), "10.0.0.1:80", "10.0.0.1", "10.0.0.1"},
        {mk("fe80::1%2", 80), "[fe80:0000:0000:0000:0000:0000:0000:0001%2]:80",
         "[fe80:0000:0000:0000:0000:0000:0000:0001%2]", "fe80:0000:0000:0000:0000:0000:0000:0001%2"},
        {mk("/run/a:b.sock", 80, 3), "/run/a:b.sock", "/run/a:b.sock", "/run/a:b.sock"},
    };
    for (auto &c : cases) {
        EXPECT_STREQ(os_ipaddr_cstr(&c.a, buf, sizeof buf), c.full);
        EXPECT_STREQ(os_ipaddr_host_cstr(&c.a, buf, sizeof buf), c.host);
        EXPECT_STREQ(os_ipaddr_ip_cstr(&c.a, buf, sizeof buf), c.ip);
    }
    // The port 80 passed when this address was built is not reported.
    EXPECT_EQ(os_ipaddr_port(&cases[2].a), 0);  // unix addresses have no port

    // Without an address the family's "any" text.
    os_ipaddr_ip_clear(&cases[0].a);
    EXPECT_STREQ(os_ipaddr_ip_cstr(&cases[0].a, buf, sizeof buf), "0.0.0.0");
    // Clearing the address keeps the family, which is why this one prints as IPv6 and the one
    // before it as IPv4.
    os_ipaddr_ip_clear(&cases[1].a);
    EXPECT_STREQ(os_ipaddr_ip_cstr(&cases[1].a, buf, sizeof buf), "::");

    LogCapture cap;
    os_ipaddr u = mk("/x", 0, 3);
    EXPECT_EQ(os_ipaddr_cstr(&u, buf, OS_IPADDR_CSTR_MAXN), nullptr);  // needs the unix size
    // The buffer is really larger; only the size passed in is too small, and that alone decides.
    EXPECT_EQ(os_ipaddr_cstr(&cases[0].a, buf, OS_IPADDR_CSTR_MAXN - 1), nullptr);
    EXPECT_TRUE(cap.has("assert failed"));
}

TEST(OsAddr, IpaddrSetAndConvert) {
    os_ipaddr a;
    os_ipaddr_clear(&a);
    os_ipaddr_port_set(&a, 7);
    // With family 0 the text selects IPv6 by itself.
    ASSERT_TRUE(os_ipaddr_ip_cstr_set(&a, "::", 0));
    EXPECT_EQ(os_ipaddr_family(&a), 2);
    EXPECT_TRUE(os_ipaddr_ip_is_any(&a));
    EXPECT_EQ(os_ipaddr_port(&a), 7);  // the port is kept
    EXPECT_FALSE(os_ipaddr_ip_cstr_set(&a, "localhost", 0));  // no name lookup
    // A text that contradicts the requested family is refused, and so is a family number that does
    // not exist.
    EXPECT_FALSE(os_ipaddr_ip_cstr_set(&a, "1.2.3.4", 2));
    EXPECT_FALSE(os_ipaddr_ip_cstr_set(&a, "1.2.3.4", 9));
    // As with the IPv4 parser, a null target only validates.
    EXPECT_TRUE(os_ipaddr_ip_cstr_set(nullptr, "1.2.3.4", 0));
    EXPECT_TRUE(os_ipaddr_is_ipv4_cstr("1.2.3.4"));
    EXPECT_FALSE(os_ipaddr_is_ipv4_cstr("::1"));
    EXPECT_TRUE(os_ipaddr_is_ipv6_cstr("::1"));
    // Null text is a valid request: it drops the address and still sets the family, here from 2 to
    // 1.
    ASSERT_TRUE(os_ipaddr_ip_cstr_set(&a, nullptr, 1));
    EXPECT_TRUE(os_ipaddr_is_empty(&a));
    EXPECT_EQ(os_ipaddr_family(&a), 1);

    // A mapped IPv6 address turns into IPv4 in place, and IPv4 into the mapped form.
    os_ipaddr m = mk("::ffff:192.0.2.9", 5);
    // The call changes the address it is given, so the family below reads 1. The bytes behind v4
    // are checked before the next conversion changes the address again.
    os_ipv4 *v4 = os_ipaddr_ipv4(&m);
    ASSERT_NE(v4, nullptr);
    EXPECT_EQ(os_ipaddr_family(&m), 1);
    EXPECT_EQ(v4->addr[0], 192);
    EXPECT_EQ(v4->addr[3], 9);
    os_ipv6 *v6 = os_ipaddr_ipv6(&m);
    ASSERT_NE(v6, nullptr);
    EXPECT_EQ(os_ipaddr_family(&m), 2);
    // Byte 10 belongs to the ffff marker of the mapped form, and byte 15 is the last IPv4 byte.
    EXPECT_EQ(v6->addr[10], 0xff);
    EXPECT_EQ(v6->addr[15], 9);
    os_ipaddr plain6 = mk("2001:db8::1", 5);
    // A plain IPv6 address has no IPv4 form, so the result is null.
    EXPECT_EQ(os_ipaddr_ipv4(&plain6), nullptr);
    os_ipaddr u = mk("/p", 0, 3);
    EXPECT_EQ(os_ipaddr_ipv6(&u), nullptr);
    EXPECT_NE(os_ipaddr_unix(&u), nullptr);

    os_ipaddr f = mk("10.1.2.3", 9);
    // Changing the family converts the address instead of dropping it, and the port 9 survives.
    os_ipaddr_family_set(&f, 2);
    char buf[OS_IPADDR_CSTR_MAXN];
    EXPECT_STREQ(os_ipaddr_cstr(&f, buf, sizeof buf), "[0000:0000:0000:0000:0000:ffff:0a01:0203]:9");
    // Family 0 has no address form, so this leaves the value empty.
    os_ipaddr_family_set(&f, 0);
    EXPECT_TRUE(os_ipaddr_is_empty(&f));

    // Binary forms.
    const uint8_t b4[4] = {127, 0, 0, 1};
    // The length has to match the family: 16 bytes are refused for IPv4, 4 are accepted.
    EXPECT_FALSE(os_ipaddr_ip_bin_set(&a, b4, 16, 1));
    ASSERT_TRUE(os_ipaddr_bin_set(&a, b4, 4, 8080, 1));
    EXPECT_TRUE(os_ipaddr_ip_is_loopback(&a));
    EXPECT_STREQ(os_ipaddr_cstr(&a, buf, sizeof buf), "127.0.0.1:8080");

    // Copy of an address-less source takes only its port and family.
    os_ipaddr src;
    os_ipaddr_clear(&src);
    os_ipaddr_port_set(&src, 1234);
    os_ipaddr_ip_cstr_set(&src, nullptr, 1);
    os_ipaddr dst = mk("10.9.8.7", 1);
    os_ipaddr_copy(&dst, &src);
    EXPECT_STREQ(os_ipaddr_cstr(&dst, buf, sizeof buf), "10.9.8.7:1234");
    // A source that has an address replaces address, port and family together.
    os_ipaddr_copy(&dst, &plain6);
    EXPECT_TRUE(os_ipaddr_is_equal(&dst, &plain6));

    // Unix paths must leave room for the terminator.
    std::string longp(108, 'a');
    os_unixaddr ua;
    // The path field takes 107 characters and a terminator, so 108 are refused. The failure leaves
    // an empty path, unlike the IP parsers, which keep the old value.
    EXPECT_FALSE(os_unixaddr_cstr_set(&ua, longp.c_str(), 0));
    EXPECT_STREQ(ua.path, "");
    EXPECT_TRUE(os_unixaddr_cstr_set(&ua, longp.substr(0, 107).c_str(), 0));
}

TEST(OsAddr, SockaddrRoundTrip) {
    os_ipaddr un_abs;
    os_ipaddr_clear(&un_abs);
    ASSERT_TRUE(os_ipaddr_unix_set_cstr(&un_abs, "qv-abstract", 1));
    // len is the expected result in both directions, the size of the socket address structure for
    // that family.
    struct Case {
        os_ipaddr a;
        int len;
    } cases[] = {
        {mk("192.0.2.1", 443), (int)sizeof(sockaddr_in)},
        {mk("fe80::5%4", 22), (int)sizeof(sockaddr_in6)},
        {mk("2001:db8::5", 22), (int)sizeof(sockaddr_in6)},
        {mk("/tmp/qv.sock", 0, 3), (int)sizeof(sockaddr_un)},
        {un_abs, (int)sizeof(sockaddr_un)},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        sockaddr_storage ss;
        // Load fills the system structure and save reads it back into a fresh address, so an error
        // in either one breaks the comparison.
        ASSERT_EQ(os_sockaddr_load(&ss, &cases[i].a), cases[i].len) << i;
        os_ipaddr back;
        ASSERT_EQ(os_sockaddr_save(&back, &ss), cases[i].len) << i;
        EXPECT_TRUE(os_ipaddr_is_equal(&back, &cases[i].a)) << i;
        // The family needs its own check because a mapped IPv6 address would compare equal to its
        // IPv4 form.
        EXPECT_EQ(os_ipaddr_family(&back), os_ipaddr_family(&cases[i].a)) << i;
    }
    sockaddr_storage ss;
    os_sockaddr_load(&ss, &cases[1].a);
    // The scope is stored as a plain number, while the port is in network order and has to be
    // converted for the comparison.
    EXPECT_EQ(((sockaddr_in6 *)&ss)->sin6_scope_id, 4u);
    EXPECT_EQ(ntohs(((sockaddr_in6 *)&ss)->sin6_port), 22);
    os_sockaddr_load(&ss, &cases[4].a);
    // In the system form an abstract name starts with a zero byte and the text follows it. Save
    // recognises the kind from that byte, as checked below.
    EXPECT_EQ(((sockaddr_un *)&ss)->sun_path[0], 0);
    EXPECT_STREQ(((sockaddr_un *)&ss)->sun_path + 1, "qv-abstract");
    os_ipaddr back;
    os_sockaddr_save(&back, &ss);
    EXPECT_TRUE(os_unixaddr_is_abstract(os_ipaddr_unix(&back)));

    // An abstract name needs one byte more than a path.
    LogCapture cap;
    os_ipaddr abs_long;
    os_ipaddr_clear(&abs_long);
    // 107 characters fit the address object. The system form also needs the leading zero and a
    // terminator, 109 bytes in all, so the load returns 0.
    ASSERT_TRUE(os_ipaddr_unix_set_cstr(&abs_long, std::string(107, 'x').c_str(), 1));
    EXPECT_EQ(os_sockaddr_load(&ss, &abs_long), 0);
    // A system path that fills sun_path without a terminator is refused.
    memset(&ss, 0, sizeof ss);
    ((sockaddr_un *)&ss)->sun_family = AF_UNIX;
    // All bytes of the field are set, so no zero byte ends the path.
    memset(((sockaddr_un *)&ss)->sun_path, 'p', sizeof(((sockaddr_un *)&ss)->sun_path));
    EXPECT_EQ(os_sockaddr_save(&back, &ss), 0);
}

TEST(OsAddr, AddrinfoNumeric) {
    os_ipaddr a;
    os_ipaddr_clear(&a);
    // The family is set before the call because it selects the kind of address wanted, and the
    // port set beside it must still be there afterwards.
    os_ipaddr_family_set(&a, 1);
    os_ipaddr_port_set(&a, 80);
    ASSERT_TRUE(os_addrinfo_addr("127.0.0.1", &a));
    char buf[OS_IPADDR_CSTR_MAXN];
    EXPECT_STREQ(os_ipaddr_cstr(&a, buf, sizeof buf), "127.0.0.1:80");
    // Clearing also drops the port 80, so the IPv6 result ends with port 0.
    os_ipaddr_clear(&a);
    os_ipaddr_family_set(&a, 2);
    ASSERT_TRUE(os_addrinfo_addr("::1", &a));
    EXPECT_TRUE(os_ipaddr_ip_is_loopback(&a));
    EXPECT_EQ(os_ipaddr_port(&a), 0);
}

}  // namespace

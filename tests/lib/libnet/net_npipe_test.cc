// Named-pipe and serial rows of the channel dispatcher.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "libnet/libnet.h"
#include "libpal/os/os_npipe.h"
#include "libpal/os/os_serial.h"

namespace {

TEST(NetNpipe, LinesUntilClientLeaves) {
    std::string name = "qvnet_" + std::to_string(getpid());
    os_name_pipe_srv *srv = os_name_pipe_srv_open(name.c_str());
    ASSERT_NE(srv, nullptr);
    net_conn s;
    memset(&s, 0, sizeof s);
    s.type = NET_PIPE_SRV_TYPE;
    s.handle = srv;
    s.timeout_ms = 20000;  // a bound; the reads return on data
    auto client = std::async(std::launch::async, [&] {
        os_name_pipe_cli *cli = os_name_pipe_cli_open(name.c_str());
        if (!cli) return -1;
        net_conn c;
        memset(&c, 0, sizeof c);
        c.type = NET_PIPE_CLI_TYPE;
        c.handle = cli;
        int r = net_write(&c, "ab\r\ncd", 6);
        usleep(100 * 1000);  // the line goes on after a pause
        r += net_write(&c, "e\nxy", 4);
        char buf[16];
        int got = net_read(&c, buf, sizeof buf);  // the server's reply
        r += got == 2 && memcmp(buf, "ok", 2) == 0 ? 1 : 0;
        os_name_pipe_cli_close(cli);  // leaves in the middle of a line
        return r;
    });
    char buf[64];
    EXPECT_EQ(net_gets(&s, buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(net_gets(&s, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "cde");
    EXPECT_EQ(net_write(&s, "ok", 2), 2);
    // The client's end of file ends the unfinished line, and the channel stays
    // failed instead of reading end of file for ever.
    EXPECT_EQ(net_gets(&s, buf, sizeof buf), -1);
    EXPECT_EQ(net_gets(&s, buf, sizeof buf), -1);
    ASSERT_EQ(client.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(client.get(), 11);
    EXPECT_EQ(net_close(&s), 0);  // the owner closes the server
    os_name_pipe_srv_close(srv);
    unlink(("/tmp/" + name + "_0").c_str());
    unlink(("/tmp/" + name + "_1").c_str());
}

TEST(NetSerial, ReadWriteAndCloseLeavesLineOpen) {
    int master = -1, slave = -1;
    char name[256];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    int fd = os_serial_open(name, 9600);
    ASSERT_GT(fd, 0);
    net_conn c;
    memset(&c, 0, sizeof c);
    c.type = NET_SERIAL_TYPE;
    c.handle = (void *)(intptr_t)fd;
    c.timeout_ms = 100;
    char buf[16];
    EXPECT_EQ(net_read(&c, buf, sizeof buf), 0);  // silent line
    ASSERT_EQ(write(master, "hi\n", 3), 3);
    c.timeout_ms = 1000;
    EXPECT_EQ(net_gets(&c, buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "hi");
    EXPECT_EQ(net_write(&c, "yo", 2), 2);
    ASSERT_EQ(read(master, buf, sizeof buf), 2);
    EXPECT_EQ(net_close(&c), -1);
    EXPECT_GE(fcntl(fd, F_GETFD), 0);
    os_serial_close(fd);
    close(master);
    close(slave);
}

}  // namespace

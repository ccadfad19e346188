// SPDX-License-Identifier: MIT
// The control socket: its protocol, its file, its peers, its limits. The
// tests serve from their own thread with qzctl_handle, as an application's
// loop would. The peer checks run a client as another user, which needs
// root (CI runs as root).
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "ctl_fixture.h"

namespace {

// Serves as user and as group number, and the expected messages spell it out as 65534. The tests
// that look the group up need an entry for it in the group database.
constexpr uid_t kNobody = 65534;

// Returns a connected descriptor that the caller must close, or -1. On a Unix socket connect
// finishes once the connection is in the listener's queue, before anyone accepts it, so a test can
// connect first and serve afterwards from the same thread.
int connect_to(const std::string &path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

class CtlSocket : public CtlTest {
  protected:
    void TearDown() override
    {
        for (int fd : fds)
            close(fd);
        CtlTest::TearDown();
    }
    std::string path() const { return dir.file("isp.sock"); }
    qzctl_status listen(const qzctl_socket_options *opts = nullptr, const std::string &where = "")
    {
        char msg[512];
        code = 7;
        const qzctl_status s =
            qzctl_listen(ctx, (where.empty() ? path() : where).c_str(), opts, msg, sizeof msg, &code);
        message = msg;
        return s;
    }
    int client()
    {
        const int fd = connect_to(path());
        EXPECT_GE(fd, 0);
        fds.push_back(fd);
        return fd;
    }
    // Serves until `fd` has a whole reply (up to its status line) or closes; the reply.
    std::string reply(int fd, int ms = 3000)
    {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            StdoutCapture library;
            qzctl_handle(ctx, 5);
            library.take();
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 5) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return got + (n == 0 ? "<closed>" : "<error>");
            got.append(buf, static_cast<size_t>(n));
            const size_t at = got.rfind("\n= ");
            if ((got.compare(0, 2, "= ") == 0 || at != std::string::npos) && got.back() == '\n')
                return got;
        }
        return got + "<timeout>";
    }
    std::string ask(int fd, const std::string &line)
    {
        EXPECT_EQ(send(fd, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
        return reply(fd);
    }
    // Runs `line` through a client of user `uid` (group `gid`, and the
    // supplementary `groups`), served here; its reply.
    std::string ask_as(uid_t uid, gid_t gid, const std::string &line, const std::vector<gid_t> &groups = {})
    {
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            close(out[0]);
            if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
                _exit(3);
            const int fd = connect_to(path());
            if (fd < 0)
                _exit(4);
            // A refused peer may find the connection closed before it sends: it reads the reason anyway.
            (void)!send(fd, line.data(), line.size(), MSG_NOSIGNAL);
            // Until the status line, or the server closes.
            std::string got;
            char buf[4096];
            ssize_t n;
            while ((got.compare(0, 2, "= ") != 0 && got.find("\n= ") == std::string::npos) &&
                   (n = recv(fd, buf, sizeof buf, 0)) > 0)
                got.append(buf, static_cast<size_t>(n));
            _exit(write(out[1], got.data(), got.size()) == static_cast<ssize_t>(got.size()) ? 0 : 6);
        }
        close(out[1]);
        fcntl(out[0], F_SETFL, O_NONBLOCK);
        std::string got;
        int status = -1;
        for (int i = 0; i < 600 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
            qzctl_handle(ctx, 5);
            char buf[4096];
            ssize_t n;
            while ((n = read(out[0], buf, sizeof buf)) > 0)
                got.append(buf, static_cast<size_t>(n));
        }
        char buf[4096];
        ssize_t n;
        while ((n = read(out[0], buf, sizeof buf)) > 0)
            got.append(buf, static_cast<size_t>(n));
        close(out[0]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "client status " << status;
        return got;
    }
    // Listens on `where` in a child that first enters `dir` (`enter`: a
    // chdir, a chroot), as a process started there would; the socket must
    // then stand in `dir`, and the listen must have said `said`.
    void listen_in_child(bool (*enter)(const std::string &), const std::string &where, const std::string &said)
    {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const qzctl_status s = enter(dir.path()) ? listen(nullptr, where) : QZCTL_FAILED;
            if (s != QZCTL_OK || message != said)
                fprintf(stderr, "%s\n", message.c_str());
            _exit(s == QZCTL_OK && message == said ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        struct stat st;
        ASSERT_EQ(lstat(dir.file("isp.sock").c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
    }
    bool root() const
    {
        if (geteuid() == 0)
            return true;
        ADD_FAILURE() << "the peer checks run a client as another user: they need root, as CI has";
        return false;
    }
    TempDir dir;
    std::vector<int> fds;
    std::string message;
    int32_t code = 0; // of the last listen
};

TEST_F(CtlSocket, OneLineInOneFramedReplyOut)
{
    ASSERT_EQ(listen(), QZCTL_OK) << message;
    EXPECT_EQ(code, 0) << "no code on success";
    EXPECT_EQ(message, "listening on " + path());
    const int fd = client();
    EXPECT_EQ(ask(fd, "brightness 140\n"), "= ok\n");
    EXPECT_EQ(ask(fd, "brightness\r\n"), "  brightness: 140\n= ok\n");
    EXPECT_EQ(
        ask(fd, "brightness 300\n"),
        "  brightness: VALUE '300' is out of range 0..255; expected 'brightness VALUE' (VALUE 0..255)\n= refused\n");
    EXPECT_EQ(ask(fd, "ltm on 9\n"), "  ltm: LEVEL 9 is not one the sensor offers; expected 'ltm off|on LEVEL' (LEVEL: "
                                     "the sensor offers 0 1 2 3 4 5 6 7)\n= refused\n");
    qz_sim_fault(QZ_SIM_GET_CONTRAST_CFG, 1, -5, 0);
    EXPECT_EQ(ask(fd, "contrast value 10\n"),
              "  QZAdv_Isp_SetContrast returned -5: a failure code of the ISP service\n= failed -5\n");
    // Several lines in one write run in order, each with its reply.
    EXPECT_EQ(ask(fd, "contrast value 20\ncontrast\n"), "= ok\n  contrast: value 20\n= ok\n");
    // A reply of many lines: each indented, so none can pass for the status line.
    const std::string list = ask(fd, "list\n");
    size_t status_lines = 0;
    for (size_t at = 0; at < list.size(); at = list.find('\n', at) + 1)
        status_lines += list[at] == '=' ? 1 : 0;
    EXPECT_EQ(status_lines, 1u);
    EXPECT_EQ(list.compare(0, 9, "  control"), 0) << list;
    // What the request echoes is escaped: no control byte reaches the reply.
    EXPECT_EQ(ask(fd, "nope\x1b[2J\n"), "  unknown command 'nope\\x1B[2J'; 'help' lists the commands\n= refused\n");
}

// The commands whose help says "over the socket" are the ones the server
// answers itself: over a connection none gets the layer's refusal of a
// socket command, and outside one each does.
TEST_F(CtlSocket, TheSocketsOwnCommandsAreTheOnesItsHelpNames)
{
    char help[8192];
    int32_t help_code = 0;
    ASSERT_EQ(qzctl_exec(ctx, "help", help, sizeof help, &help_code), QZCTL_OK);
    std::vector<std::string> words;
    std::istringstream lines(help);
    for (std::string l; std::getline(lines, l);) {
        std::istringstream in(l);
        std::string word, rest;
        in >> word;
        std::getline(in, rest);
        if (rest.find("over the socket:") != std::string::npos)
            words.push_back(word);
    }
    EXPECT_EQ(words, (std::vector<std::string>{"begin", "commit", "try", "watch", "policy"}));
    ASSERT_EQ(listen(), QZCTL_OK) << message;
    for (const std::string &w : words) {
        char out[256];
        int32_t exec_code = 0;
        EXPECT_EQ(qzctl_exec(ctx, w.c_str(), out, sizeof out, &exec_code), QZCTL_REFUSED) << w;
        EXPECT_EQ(std::string(out), w + ": a command of the control socket");
        const int fd = client(); // a connection of its own: watch keeps it
        const std::string got = ask(fd, w + "\n");
        EXPECT_EQ(got.find("a command of the control socket"), std::string::npos) << w << ": " << got;
        EXPECT_EQ(got.find("unknown command"), std::string::npos) << w << ": " << got;
    }
}

TEST_F(CtlSocket, ClientsNameNoFile)
{
    ASSERT_EQ(listen(), QZCTL_OK) << message;
    const int fd = client();
    EXPECT_EQ(ask(fd, "save /etc/passwd\n"),
              "  save: a client names no file; 'save' uses the settings file the application configured\n= refused\n");
    EXPECT_EQ(ask(fd, "load /etc/shadow\n"),
              "  load: a client names no file; 'load' uses the settings file the application configured\n= refused\n");
    // With no path in the request the server turns to the configured one, and there is none until
    // the application calls qzctl_set_settings_path. The same command then succeeds.
    EXPECT_EQ(ask(fd, "save\n"), "  save: no file named, and none configured\n= refused\n");
    ASSERT_EQ(qzctl_set_settings_path(ctx, dir.file("camera.isp").c_str()), QZCTL_OK);
    EXPECT_EQ(ask(fd, "contrast value 70\n"), "= ok\n");
    EXPECT_EQ(ask(fd, "save\n"), "  saved " + dir.file("camera.isp") + "\n= ok\n");
    EXPECT_NE(read_text(dir.file("camera.isp")).find("contrast value 70\n"), std::string::npos);
}

TEST_F(CtlSocket, TheFileIsTheOwnersAloneOrItsGroupsAndGoesAtClose)
{
    qzctl_socket_options opts = {};
    opts.group = "no-such-group-here";
    EXPECT_EQ(listen(&opts), QZCTL_REFUSED);
    EXPECT_EQ(message, "listen: no group 'no-such-group-here'");
    const mode_t old = umask(0); // the layer's mode does not come from the umask
    ASSERT_EQ(listen(), QZCTL_OK) << message;
    umask(old);
    struct stat st;
    ASSERT_EQ(lstat(path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    qzctl_close(ctx);
    ctx = nullptr;
    EXPECT_NE(lstat(path().c_str(), &st), 0) << "the socket file goes with the context";
    EXPECT_EQ(lstat((path() + ".lock").c_str(), &st), 0) << "the lock file stays";

    open_layer(qz_sim_profile_full());
    struct group *gr = getgrgid(getgid());
    ASSERT_NE(gr, nullptr);
    opts.group = gr->gr_name;
    ASSERT_EQ(listen(&opts), QZCTL_OK) << message;
    ASSERT_EQ(lstat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_gid, getgid());
    EXPECT_EQ(st.st_uid, getuid()) << "the group changes, the owner stays";

    // Digits that name no group are its number, up to the largest a group may have.
    qzctl_close(ctx);
    ctx = nullptr;
    open_layer(qz_sim_profile_full());
    opts.group = "4294967295";
    EXPECT_EQ(listen(&opts), QZCTL_REFUSED);
    EXPECT_EQ(message, "listen: no group '4294967295'");
    if (!root())
        return;
    opts.group = "54321";
    ASSERT_EQ(listen(&opts), QZCTL_OK) << message;
    ASSERT_EQ(lstat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, 54321u);
}

// A context whose subscriber slots the application holds: the listen is
// refused, and the application's subscribers are left as they were.
TEST_F(CtlSocket, AListenWithoutASubscriberSlotLeavesTheApplicationsOwn)
{
    qzctl_close(ctx);
    ctx = nullptr;
    const qzctl_open_options two = {2};
    StdoutCapture quiet;
    int32_t open_code = 0;
    ASSERT_EQ(qzctl_open_with(qz_sim_sensor(qz_sim_profile_full()), &two, &ctx, &open_code), QZCTL_OK);
    quiet.take();
    int heard = 0, id = -1;
    const qzctl_event_fn count = [](void *arg, const char *) { ++*static_cast<int *>(arg); };
    ASSERT_EQ(qzctl_subscribe(ctx, count, &heard, &id), QZCTL_OK);
    ASSERT_EQ(qzctl_subscribe(ctx, count, &heard, &id), QZCTL_OK);
    EXPECT_EQ(listen(), QZCTL_BUSY);
    EXPECT_EQ(message, "listen: every change-event subscriber of the context is taken");
    EXPECT_NE(access(path().c_str(), F_OK), 0) << "no socket left";
    ok("brightness 140");
    EXPECT_EQ(heard, 2) << "both still told";

    // A server takes a slot while it stands, and gives it back at its close.
    ASSERT_EQ(qzctl_unsubscribe(ctx, 0), QZCTL_OK);
    ASSERT_EQ(qzctl_unsubscribe(ctx, 1), QZCTL_OK);
    qzctl_server *server = nullptr;
    char msg[256];
    ASSERT_EQ(qzctl_server_open(ctx, path().c_str(), nullptr, &server, msg, sizeof msg, nullptr), QZCTL_OK) << msg;
    ASSERT_EQ(qzctl_subscribe(ctx, count, &heard, &id), QZCTL_OK);
    EXPECT_EQ(qzctl_subscribe(ctx, count, &heard, &id), QZCTL_BUSY) << "the server holds one";
    qzctl_server_close(server);
    EXPECT_EQ(qzctl_subscribe(ctx, count, &heard, &id), QZCTL_OK) << "and gave it back";
}

TEST_F(CtlSocket, APeerOfAnotherUserIsRefusedUnlessItsGroupIsNamed)
{
    if (!root())
        return;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(listen(), QZCTL_OK) << message;
    ASSERT_EQ(chmod(path().c_str(), 0666), 0); // the file would let it in: the peer check must not
    EXPECT_EQ(ask_as(kNobody, kNobody, "brightness 10\n"), "  user 65534 is not admitted\n= refused\n");
    EXPECT_EQ(isp<AeDefaultCfg>().luma_ref, 100u) << "nothing ran";
    EXPECT_EQ(ask_as(0, 0, "brightness\n"), "  brightness: 128\n= ok\n") << "root is";

    qzctl_close(ctx);
    ctx = nullptr;
    open_layer(qz_sim_profile_full());
    struct group *gr = getgrgid(kNobody);
    ASSERT_NE(gr, nullptr);
    qzctl_socket_options opts = {};
    opts.group = gr->gr_name;
    ASSERT_EQ(listen(&opts), QZCTL_OK) << message;
    EXPECT_EQ(ask_as(kNobody, kNobody, "brightness\n"), "  brightness: 128\n= ok\n") << "a member of the group";
    ASSERT_EQ(chmod(path().c_str(), 0666), 0);
    EXPECT_EQ(ask_as(kNobody + 1, kNobody + 1, "brightness\n"), "  user 65535 is not admitted\n= refused\n");
    // The group among a peer's supplementary ones admits it too; others do
    // not. (Not under qemu-user, whose SO_PEERGROUPS does not carry them.)
#ifndef QZADV_TEST_EMULATED
    EXPECT_EQ(ask_as(kNobody + 1, kNobody + 1, "brightness\n", {kNobody + 2, kNobody}), "  brightness: 128\n= ok\n");
#endif
    EXPECT_EQ(ask_as(kNobody + 1, kNobody + 1, "brightness\n", {kNobody + 2, kNobody + 3}),
              "  user 65535 is not admitted\n= refused\n");
}

TEST_F(CtlSocket, ALineOverTheLimitIsRefusedAndTheConnectionClosed)
{
    ASSERT_EQ(listen(), QZCTL_OK) << message;
    const int fd = client();
    const std::string longest = "brightness 1" + std::string(QZCTL_LINE_MAX - 13, ' ') + "\n";
    ASSERT_EQ(longest.size(), static_cast<size_t>(QZCTL_LINE_MAX));
    EXPECT_EQ(ask(fd, longest), "= ok\n") << "4096 bytes with the newline fit";
    const std::string more(QZCTL_LINE_MAX + 904, 'a');
    EXPECT_EQ(ask(fd, more), "  a line is longer than 4095 bytes\n= refused\n");
    // Closed: an end of file, or a reset for the bytes it never read.
    const std::string after = reply(fd, 500);
    EXPECT_TRUE(after == "<closed>" || after == "<error>") << after;
}

// The line buffer's room is what the part already read left: a long line in
// two pieces is refused as one sent at once.
TEST_F(CtlSocket, ALongLineInPiecesIsRefusedAsOneSentAtOnce)
{
    ASSERT_EQ(listen(), QZCTL_OK) << message;
    const int fd = client();
    const std::string start(100, 'a');
    ASSERT_EQ(send(fd, start.data(), start.size(), MSG_NOSIGNAL), static_cast<ssize_t>(start.size()));
    EXPECT_EQ(reply(fd, 200), "<timeout>") << "a part of a line waits for the rest";
    EXPECT_EQ(ask(fd, std::string(QZCTL_LINE_MAX, 'a')), "  a line is longer than 4095 bytes\n= refused\n");
}

TEST_F(CtlSocket, AStalledClientIsDroppedWhileAnotherIsServed)
{
    qzctl_socket_options opts = {};
    opts.line_timeout_ms = 200;
    // Far longer than the line limit and than the 2 s waited below, so a drop within that time is
    // due to the unfinished line and not to idleness.
    opts.idle_timeout_ms = 5000;
    ASSERT_EQ(listen(&opts), QZCTL_OK) << message;
    const int stalled = client();
    ASSERT_EQ(send(stalled, "bright", 6, 0), 6); // and nothing more
    const int other = client();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ask(other, "brightness 140\n"), "= ok\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200)) << "served at once";
    EXPECT_EQ(reply(stalled, 2000), "<closed>");
    // This client has been quiet for longer than 200 ms as well, but with no line begun, so the
    // line limit does not apply to it.
    EXPECT_EQ(ask(other, "brightness\n"), "  brightness: 140\n= ok\n") << "the other client stays";
    // The fd the application polls wakes for the deadline too.
    const int slow = client();
    ASSERT_EQ(send(slow, "con", 3, 0), 3);
    // Lets the server accept the client and read its three bytes, so that the line limit is
    // running before the poll.
    qzctl_handle(ctx, 50);
    struct pollfd p = {qzctl_fd(ctx), POLLIN, 0};
    // No byte arrives during this wait. The descriptor becomes readable because the deadline
    // passes, so an application that polls it alone still gets to drop the client in the next
    // handle.
    EXPECT_EQ(poll(&p, 1, 2000), 1);
    qzctl_handle(ctx, 0);
    EXPECT_EQ(reply(slow, 500), "<closed>");
}

// An open transaction has a deadline of its own (10 s): the line timeout
// that drops a partial line beside it leaves the transaction to go on, and
// the idle timeout, when nearer, still holds.
TEST_F(CtlSocket, AnOpenTransactionOutlivesTheLineTimeout)
{
    qzctl_socket_options opts = {};
    opts.line_timeout_ms = 200;
    opts.idle_timeout_ms = 1500;
    ASSERT_EQ(listen(&opts), QZCTL_OK) << message;
    const int txn = client();
    EXPECT_EQ(ask(txn, "begin\nbrightness 140\n"), "= ok\n= ok\n");
    const int partial = client();
    ASSERT_EQ(send(partial, "bright", 6, 0), 6);
    EXPECT_EQ(reply(partial, 2000), "<closed>") << "the partial line's deadline came";
    EXPECT_EQ(ask(txn, "commit\n"), "= ok\n");
    EXPECT_EQ(ask(txn, "brightness\n"), "  brightness: 140\n= ok\n");
    // Silent within a transaction: the idle timeout, the nearer deadline, closes it.
    const int silent = client();
    EXPECT_EQ(ask(silent, "begin\n"), "= ok\n");
    EXPECT_EQ(reply(silent, 5000), "<closed>");
}

// Replies a client reads late fill the socket: each goes out in pieces, as
// the client takes them, whole and in order.
TEST_F(CtlSocket, RepliesReadLateArriveWholeAndInOrder)
{
    ASSERT_EQ(listen(), QZCTL_OK) << message;
    const int fd = client();
    const std::string one = ask(fd, "list machine\n");
    ASSERT_GT(one.size(), 2000u);
    constexpr int kCount = 200; // some 600 KB of replies: more than the socket holds
    std::string lines;
    for (int i = 0; i < kCount; ++i)
        lines += "list machine\n";
    ASSERT_EQ(send(fd, lines.data(), lines.size(), MSG_NOSIGNAL), static_cast<ssize_t>(lines.size()));
    for (int i = 0; i < 2 * kCount; ++i) // served, not read, until the socket is full
        qzctl_handle(ctx, 1);
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got.size() < one.size() * kCount && std::chrono::steady_clock::now() < end) {
        qzctl_handle(ctx, 0);
        char buf[65536];
        const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0)
            got.append(buf, static_cast<size_t>(n));
        else if (n == 0)
            break;
    }
    ASSERT_EQ(got.size(), one.size() * kCount);
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(got.compare(one.size() * static_cast<size_t>(i), one.size(), one), 0) << "reply " << i;
}

TEST_F(CtlSocket, AStalledClientInAnySlotIsDropped)
{
    qzctl_socket_options opts = {};
    opts.line_timeout_ms = 200;
    opts.idle_timeout_ms = 5000;
    ASSERT_EQ(listen(&opts), QZCTL_OK) << message;
    // The idle client connects and is served first, so the stalled one comes after it. In the test
    // above the stalled client came first.
    const int idle = client(); // the first slot, quiet
    EXPECT_EQ(ask(idle, "brightness 140\n"), "= ok\n");
    const int stalled = client();
    ASSERT_EQ(send(stalled, "bright", 6, 0), 6);
    // The drop has to reach a client that is not the first, and the check after it shows that the
    // first one was not closed in its place.
    EXPECT_EQ(reply(stalled, 2000), "<closed>");
    EXPECT_EQ(ask(idle, "brightness\n"), "  brightness: 140\n= ok\n");
}

TEST_F(CtlSocket, AnInheritedSocketIsServedAndMadeNonBlocking)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); // blocking, as systemd hands it over
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path().c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr), 0);
    // The fixture's own listen hides the system call, so the latter needs the leading colons.
    ASSERT_EQ(::listen(fd, 4), 0);
    char msg[256];
    ASSERT_EQ(qzctl_listen_fd(ctx, fd, nullptr, msg, sizeof msg), QZCTL_OK) << msg;
    // A listening socket left blocking could hold up the application's loop in accept, so the
    // library sets the flag on a descriptor it did not open itself.
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    const int c = client();
    EXPECT_EQ(ask(c, "brightness 60\n"), "= ok\n");
    qzctl_handle(ctx, 0); // nothing waiting: it returns at once
    EXPECT_EQ(ok("brightness"), "brightness: 60");

    qzctl_close(ctx);
    ctx = nullptr;
    open_layer(qz_sim_profile_full());
    const int datagram = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The protocol needs a byte stream, so the type of the socket is checked. After the refusal
    // the descriptor still belongs to the caller, who closes it below, whereas the one accepted
    // above is not closed here.
    EXPECT_EQ(qzctl_listen_fd(ctx, datagram, nullptr, msg, sizeof msg), QZCTL_REFUSED);
    EXPECT_EQ(std::string(msg), "listen: descriptor " + std::to_string(datagram) + " is not a stream socket");
    close(datagram);
    // A refused listen leaves no descriptor behind for the application to poll, and the same holds
    // for the listen in a missing directory below.
    EXPECT_EQ(qzctl_fd(ctx), -1) << "after a refused listen";
    EXPECT_EQ(listen(nullptr, dir.file("no/such/dir/isp.sock")), QZCTL_IO) << message;
    EXPECT_EQ(qzctl_fd(ctx), -1) << "after a listen that failed part-way";
}

TEST_F(CtlSocket, EveryDescriptorItOpensIsCloseOnExecAndZeroIsOneLikeAnother)
{
    // F_GETFD fails for a number that is not open, so this lists the open descriptors below 256.
    auto open_fds = [] {
        std::vector<int> out;
        for (int fd = 0; fd < 256; ++fd)
            if (fcntl(fd, F_GETFD) != -1)
                out.push_back(fd);
        return out;
    };
    // Standard input closed, as a daemon may have it: the server's own
    // descriptors, and then a client's, may be 0.
    int saved = fcntl(0, F_DUPFD_CLOEXEC, 3); // put back afterwards (/dev/null if it was closed already)
    if (saved < 0)
        saved = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(saved, 0);
    close(0);
    // Taken after 0 is closed, so that 0 counts as new if the server gets it. From here until
    // standard input is back no ASSERT is used, since it would leave the test with descriptor 0 in
    // the wrong hands.
    const std::vector<int> before = open_fds();
    const qzctl_status listened = listen();
    const int c = connect_to(path());
    const std::string answer = c >= 0 ? ask(c, "brightness 60\n") : "<no connection>";
    // Every descriptor the server holds now (its own, and the client it accepted).
    std::vector<int> inheritable;
    // What is open now, less what was open before and less the test's own client, is what the
    // server holds. Each of these must have FD_CLOEXEC, or a program the application starts would
    // inherit it.
    for (int fd : open_fds())
        if (fd != c && std::find(before.begin(), before.end(), fd) == before.end() &&
            !(fcntl(fd, F_GETFD) & FD_CLOEXEC))
            inheritable.push_back(fd);
    // Has to be read before dup2 puts standard input back on 0, after which it would be true in
    // any case.
    const bool zero_used = fcntl(0, F_GETFD) != -1;
    dup2(saved, 0);
    close(saved);
    ASSERT_EQ(listened, QZCTL_OK) << message;
    EXPECT_TRUE(zero_used) << "the server took descriptor 0";
    EXPECT_EQ(answer, "= ok\n");
    // The message after << is evaluated on failure alone, and then the list has at least one
    // entry, so index 0 exists.
    EXPECT_TRUE(inheritable.empty()) << "descriptor " << inheritable[0] << " is inheritable";
    if (c >= 0)
        close(c);
}

// A client the server accepts on descriptor 0 is served like any other.
// Served here without the fixture's capture of standard output, which
// would take descriptor 0 for itself.
TEST_F(CtlSocket, AClientAcceptedOnDescriptorZeroIsServed)
{
    ASSERT_EQ(listen(), QZCTL_OK) << message;
    const int c = connect_to(path()); // connected while 0 is taken; accepted once it is free
    ASSERT_GE(c, 0);
    int saved = fcntl(0, F_DUPFD_CLOEXEC, 3);
    if (saved < 0)
        saved = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(saved, 0);
    close(0);
    const char line[] = "brightness 60\n";
    std::string answer;
    if (send(c, line, sizeof line - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof line - 1)) {
        for (int i = 0; i < 600 && answer.find('\n') == std::string::npos; ++i) {
            qzctl_handle(ctx, 5);
            char buf[64];
            const ssize_t n = recv(c, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0)
                answer.append(buf, static_cast<size_t>(n));
        }
    }
    const bool zero_used = fcntl(0, F_GETFD) != -1;
    close(c);
    for (int i = 0; i < 200 && fcntl(0, F_GETFD) != -1; ++i) // the server drops the client that hung up
        qzctl_handle(ctx, 5);
    const bool zero_freed = fcntl(0, F_GETFD) == -1;
    if (zero_freed)
        dup2(saved, 0);
    close(saved);
    EXPECT_TRUE(zero_used) << "the client was accepted on descriptor 0";
    EXPECT_EQ(answer, "= ok\n");
    EXPECT_TRUE(zero_freed);
}

TEST_F(CtlSocket, SeveralClientsAtOnceUpToTheMost)
{
    qzctl_socket_options opts = {};
    opts.max_clients = 2;
    ASSERT_EQ(listen(&opts), QZCTL_OK) << message;
    const int a = client(), b = client();
    ASSERT_EQ(send(a, "contrast value 40\n", 18, 0), 18);
    ASSERT_EQ(send(b, "sharpness value 50\n", 19, 0), 19);
    EXPECT_EQ(reply(a), "= ok\n");
    EXPECT_EQ(reply(b), "= ok\n");
    // The third client sends nothing and is refused on connecting. The two before it hold both
    // places although their requests are done, because they are still connected.
    const int c = client();
    EXPECT_EQ(reply(c), "  2 clients are connected already\n= refused\n");
    close(a);
    // `a` was the first client opened, so it is the first entry. It is taken out because it has
    // just been closed by hand.
    fds.erase(fds.begin());
    // Gives the server a round to notice the hang-up and free the place before the next client
    // comes. The value that `d` reads is the one `a` had set.
    qzctl_handle(ctx, 50);
    const int d = client();
    EXPECT_EQ(ask(d, "contrast\n"), "  contrast: value 40\n= ok\n");
}

// A socket in the root directory ("/isp.sock"): its directory is "/". Tried
// in a child whose root is the test's directory, so nothing lands in the real one.
// A bare name is in the working directory, which is the one checked.
TEST_F(CtlSocket, ABareNameListensInTheWorkingDirectory)
{
    listen_in_child([](const std::string &d) { return chdir(d.c_str()) == 0; }, "isp.sock", "listening on isp.sock");
}

TEST_F(CtlSocket, ASocketInTheRootDirectoryChecksTheRoot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to change the root directory";
    listen_in_child([](const std::string &d) { return chroot(d.c_str()) == 0 && chdir("/") == 0; }, "/isp.sock",
                    "listening on /isp.sock");
}

TEST_F(CtlSocket, WhatStandsAtThePathIsReplacedOnlyWhenItIsAStaleSocket)
{
    // A socket left by a crashed run: nobody answers, so it goes.
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path().c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr), 0);
        close(fd);
    }
    ASSERT_EQ(listen(), QZCTL_OK) << message;
    EXPECT_EQ(ask(client(), "brightness\n"), "  brightness: 128\n= ok\n");
    qzctl_close(ctx);
    ctx = nullptr;
    open_layer(qz_sim_profile_full());

    // A socket someone answers on stays.
    const std::string live = dir.file("live.sock");
    const int server = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", live.c_str());
    ASSERT_EQ(bind(server, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(server, 1), 0);
    EXPECT_EQ(listen(nullptr, live), QZCTL_BUSY);
    EXPECT_EQ(message, live + ": another process answers on it");
    EXPECT_EQ(code, 0) << "no errno: nothing failed";
    // Its queue of connections full (no one accepts): it stays too.
    std::vector<int> queued;
    for (int i = 0; i < 64; ++i) {
        const int c = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        queued.push_back(c);
        if (connect(c, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0)
            break;
    }
    ASSERT_EQ(errno, EAGAIN);
    EXPECT_EQ(listen(nullptr, live), QZCTL_BUSY);
    EXPECT_EQ(message, live + ": another process holds it and does not answer (its queue of connections is full)");
    EXPECT_EQ(code, 0) << "no errno: nothing failed";
    for (const int c : queued)
        close(c);
    close(server);
    // A datagram socket bound there, which no stream can reach: it stays, and the probe's errno is told.
    const std::string other = dir.file("dgram.sock");
    const int dgram = socket(AF_UNIX, SOCK_DGRAM, 0);
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", other.c_str());
    ASSERT_EQ(bind(dgram, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(nullptr, other), QZCTL_IO);
    EXPECT_EQ(message, other + ": cannot probe it: Protocol wrong type for socket");
    EXPECT_EQ(code, EPROTOTYPE);
    struct stat st;
    EXPECT_EQ(lstat(other.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    close(dgram);

    // A regular file, a symbolic link: left alone.
    write_text(dir.file("settings"), "keep me\n");
    EXPECT_EQ(listen(nullptr, dir.file("settings")), QZCTL_REFUSED);
    EXPECT_EQ(message, dir.file("settings") + ": a regular file stands there, not a socket; it is left alone");
    EXPECT_EQ(read_text(dir.file("settings")), "keep me\n");
    ASSERT_EQ(symlink(dir.file("settings").c_str(), dir.file("link.sock").c_str()), 0);
    EXPECT_EQ(listen(nullptr, dir.file("link.sock")), QZCTL_REFUSED);
    EXPECT_EQ(message, dir.file("link.sock") + ": a symbolic link stands there; it is left alone");

    // Another instance holding the lock.
    const int lock = open((path() + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    EXPECT_EQ(listen(), QZCTL_BUSY);
    EXPECT_EQ(message, path() + ".lock: another instance holds it");
    close(lock);

    // A directory anyone may write: not sticky, another user can replace the
    // socket; sticky (as /tmp), another user can take the lock file first.
    const std::string open_dir = dir.file("open");
    ASSERT_EQ(mkdir(open_dir.c_str(), 0777), 0);
    for (const mode_t mode : {0777, 01777}) {
        ASSERT_EQ(chmod(open_dir.c_str(), mode), 0);
        EXPECT_EQ(listen(nullptr, open_dir + "/isp.sock"), QZCTL_REFUSED);
        EXPECT_EQ(message, open_dir + ": others may write this directory: " +
                               (mode == 0777 ? "another user can replace the socket"
                                             : "another user can take its lock file first") +
                               "; a socket belongs in a directory of its own, such as /run/NAME/");
        EXPECT_NE(access((open_dir + "/isp.sock.lock").c_str(), F_OK), 0) << "no lock file made there";
    }
}

// Carries the context into the serving thread and the result back out. The status starts as
// QZCTL_FAILED and may be read once the thread is joined.
struct Served {
    qzctl *ctx;
    qzctl_status status;
};

void *serve(void *p)
{
    auto *s = static_cast<Served *>(p);
    // Returns once qzctl_stop is called on the same context, so the thread that joins must stop it
    // first.
    s->status = qzctl_serve(s->ctx);
    return nullptr;
}

TEST_F(CtlSocket, ClientsThatHungUpNeverCauseARefusal)
{
    qzctl_socket_options opts = {};
    opts.max_clients = 2;
    ASSERT_EQ(listen(&opts), QZCTL_OK) << message;
    // Many rounds, so that a place that is not given back shows up as a refusal within a round or
    // two.
    for (int round = 0; round < 50; ++round) {
        // Both slots taken, then both peers gone before the server hears of it.
        const int a = connect_to(path()), b = connect_to(path());
        ASSERT_GE(a, 0);
        ASSERT_GE(b, 0);
        // Lets the server take in both clients. It is not called again between the two closes and
        // the new connection, so the server learns of the hang-ups and of the new client in the
        // same round.
        qzctl_handle(ctx, 0);
        close(a);
        close(b);
        const int c = client();
        EXPECT_EQ(ask(c, "brightness\n"), "  brightness: 128\n= ok\n") << "round " << round;
        close(c);
        // All of them are closed already, so the list is emptied before TearDown could close the
        // numbers again.
        fds.clear();
    }
}

TEST_F(CtlSocket, SlowPartialLinesCannotLockOutANewClient)
{
    qzctl_socket_options opts = {};
    opts.line_timeout_ms = 300;
    ASSERT_EQ(listen(&opts), QZCTL_OK) << message;
    // Eight peers, each trickling a byte of a line that never ends, faster
    // than the limit: the limit counts from the line's first byte.
    std::vector<int> slow;
    for (int i = 0; i < QZCTL_CLIENTS_MAX; ++i)
        slow.push_back(client());
    const auto start = std::chrono::steady_clock::now();
    bool served = false;
    std::string got;
    // Each round sends one byte per peer and then serves for up to 100 ms, well within the 300 ms
    // limit. If each byte started the limit anew the places would stay taken and the loop would
    // run out after 10 s.
    while (!served && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        // Some of these peers may have been dropped by now. The flags keep the send from raising
        // SIGPIPE or blocking, and its result does not matter.
        for (int fd : slow)
            (void)!send(fd, "b", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        for (int i = 0; i < 10; ++i)
            qzctl_handle(ctx, 10);
        const int ninth = connect_to(path());
        ASSERT_GE(ninth, 0);
        fds.push_back(ninth);
        got = ask(ninth, "brightness\n");
        // A refusal is an expected answer in the first rounds, while the places are still taken,
        // and the next round tries again with a new connection.
        served = got == "  brightness: 128\n= ok\n";
    }
    EXPECT_TRUE(served) << got;
}

TEST_F(CtlSocket, OnePeerUserHoldsAtMostFourConnections)
{
    if (!root())
        return;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    struct group *gr = getgrgid(kNobody);
    ASSERT_NE(gr, nullptr);
    qzctl_socket_options opts = {};
    opts.group = gr->gr_name;
    ASSERT_EQ(listen(&opts), QZCTL_OK) << message;
    // A child of uid 65534 opens five connections and keeps them; the fifth is refused.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
            _exit(3);
        // Opened in order, so the fifth, held[4], is the one over the limit and the one whose
        // refusal is read. It sends nothing.
        int held[5];
        for (int &fd : held)
            fd = connect_to(path());
        std::string got;
        char buf[256];
        struct pollfd p = {held[4], POLLIN, 0};
        if (poll(&p, 1, 5000) == 1) {
            const ssize_t n = recv(held[4], buf, sizeof buf, 0);
            if (n > 0)
                got.assign(buf, static_cast<size_t>(n));
        }
        (void)!write(out[1], got.data(), got.size());
        close(out[1]);
        // If the child ended, its connections would close and the limit would no longer be in
        // effect while the test's own client is checked.
        pause(); // holds the four until killed
        _exit(0);
    }
    close(out[1]);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    std::string got;
    // Serves until the child has passed on the refusal, at most 500 rounds of 10 ms each.
    for (int i = 0; i < 500 && got.find("= refused\n") == std::string::npos; ++i) {
        qzctl_handle(ctx, 10);
        char buf[256];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n > 0)
            got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, "  user 65534 has 4 connections already, the most one user may have\n= refused\n");
    // The application's own user still has the rest.
    EXPECT_EQ(ask(client(), "brightness\n"), "  brightness: 128\n= ok\n");
    // The child waits in pause and does not end by itself. waitpid then collects it so that no
    // zombie is left.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(out[0]);
}

TEST_F(CtlSocket, SomethingAtThePathThatNeverAcceptsIsRefusedAtOnce)
{
    // A socket whose owner never accepts, its queue full.
    const int holder = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path().c_str());
    ASSERT_EQ(bind(holder, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr), 0);
    // A backlog of 0 still lets in at least one connection on Linux, so the loop below fills the
    // queue until a connect fails.
    ASSERT_EQ(::listen(holder, 0), 0);
    std::vector<int> queued;
    for (int i = 0; i < 64; ++i) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
            close(fd);
            break;
        }
        queued.push_back(fd);
    }
    // A blocking connect to a full queue would hang until someone accepts, and nobody does. That
    // this call returns shows that the library does not wait there.
    EXPECT_EQ(listen(), QZCTL_BUSY);
    EXPECT_EQ(message, path() + ": another process holds it and does not answer (its queue of connections is full)");
    for (int fd : queued)
        close(fd);
    close(holder);
}

TEST_F(CtlSocket, TheLongestPathIsTheSameForEveryProcess)
{
    // 107 bytes in a socket address less ".tmp": 103, whatever the pid.
    std::string longest = dir.path() + "/";
    // Pads the last part of the path so that the whole is 103 bytes, however long the name of the
    // test's directory is. One more byte is refused below.
    longest += std::string(103 - longest.size(), 's');
    ASSERT_EQ(longest.size(), 103u);
    EXPECT_EQ(listen(nullptr, longest), QZCTL_OK) << message;
    qzctl_close(ctx);
    ctx = nullptr;
    open_layer(qz_sim_profile_full());
    EXPECT_EQ(listen(nullptr, longest + "s"), QZCTL_REFUSED);
    EXPECT_EQ(message, "listen: the path is longer than 103 bytes, the most a socket address holds with the suffix "
                       "'.tmp' its temporary name takes");
}

TEST_F(CtlSocket, BeginLinesCommitIsOneTransaction)
{
    ASSERT_EQ(listen(), QZCTL_OK) << message;
    const std::string refused_300 = "contrast: VALUE '300' is out of range 0..255; expected 'contrast value|table "
                                    "VALUE' (VALUE 0..255)";
    int fd = client();
    // Each line is answered; the commit names the line that fails it, and nothing applies.
    EXPECT_EQ(ask(fd, "begin\n"), "= ok\n");
    EXPECT_EQ(ask(fd, "brightness 140\n"), "= ok\n");
    EXPECT_EQ(ask(fd, "contrast value 300\n"), "  line 2: " + refused_300 + "\n= refused\n");
    EXPECT_EQ(ask(fd, "commit\n"), "  line 2: " + refused_300 + "\n= refused\n");
    EXPECT_EQ(ask(fd, "brightness\n"), "  brightness: 128\n= ok\n") << "nothing applied, no transaction open";
    // A try checks and applies nothing; a commit applies all.
    EXPECT_EQ(ask(fd, "begin\nbrightness 140\ncontrast value 60\ntry\n"), "= ok\n= ok\n= ok\n= ok\n");
    EXPECT_EQ(ask(fd, "brightness\n"), "  brightness: 128\n= ok\n");
    EXPECT_EQ(ask(fd, "begin\nbrightness 140\ncontrast value 60\ncommit\n"), "= ok\n= ok\n= ok\n= ok\n");
    EXPECT_EQ(ask(fd, "brightness\ncontrast\n"), "  brightness: 140\n= ok\n  contrast: value 60\n= ok\n");
    // An ISP failure at commit: the line, the code, the settings back.
    qz_sim_fault(QZ_SIM_SET_CONTRAST_CFG, 1, -5, 0);
    EXPECT_EQ(ask(fd, "begin\nbrightness 10\ncontrast value 10\ncommit\n"),
              "= ok\n= ok\n= ok\n  line 2: QZAdv_Isp_SetContrast returned -5: a failure code of the ISP service; the "
              "previous settings are back\n= failed -5\n");
    EXPECT_EQ(ask(fd, "brightness\n"), "  brightness: 140\n= ok\n");
    // A second begin, or a close, discards the open transaction.
    EXPECT_EQ(ask(fd, "begin\nbrightness 1\nbegin\n"),
              "= ok\n= ok\n  begin: a transaction was open; it is discarded, and none is open now\n= refused\n");
    EXPECT_EQ(ask(fd, "commit\n"), "  commit: no transaction is open; 'begin' starts one\n= refused\n");
    EXPECT_EQ(ask(fd, "begin\nbrightness 1\n"), "= ok\n= ok\n");
    close(fd);
    fds.clear();
    fd = client();
    EXPECT_EQ(ask(fd, "brightness\n"), "  brightness: 140\n= ok\n");
    // A NUL in a line of the transaction refuses it with the offset.
    EXPECT_EQ(ask(fd, "begin\n"), "= ok\n");
    EXPECT_EQ(ask(fd, std::string("brightness 9\0 x\n", 16)),
              "  line 1: the line holds a NUL byte at offset 12\n= refused\n");
    EXPECT_EQ(ask(fd, "commit\n"), "  line 1: the line holds a NUL byte at offset 12\n= refused\n");
    EXPECT_EQ(ask(fd, "brightness\n"), "  brightness: 140\n= ok\n");
}

TEST_F(CtlSocket, APeerLowersItsPolicyNeverRaisesIt)
{
    ASSERT_EQ(listen(), QZCTL_OK) << message;
    const int fd = client();
    EXPECT_EQ(ask(fd, "policy\n"), "  policy remote\n= ok\n");
    // This needs the remote policy. The same command is refused once the connection has gone down
    // to operate.
    EXPECT_EQ(ask(fd, "defaults\n"), "= ok\n");
    EXPECT_EQ(ask(fd, "policy operate\n"), "  policy operate\n= ok\n");
    EXPECT_EQ(ask(fd, "defaults\n"),
              "  defaults: refused to a caller of the operate policy: it needs remote\n= refused\n");
    // Refused although the server's own policy is remote: the limit is what the connection has
    // now, not what it began with.
    EXPECT_EQ(ask(fd, "policy remote\n"),
              "  policy: a connection may lower its policy, never raise it; policy operate\n= refused\n");
    EXPECT_EQ(ask(fd, "brightness 20\n"), "= ok\n");
    EXPECT_EQ(ask(fd, "policy read-only\n"), "  policy read-only\n= ok\n");
    // Forgets the writes made so far, so that any_write_journaled below speaks of the three
    // refused commands alone.
    qz_sim_journal_clear();
    EXPECT_EQ(ask(fd, "brightness 30\n"),
              "  brightness: refused to a caller of the read-only policy: it needs operate\n= refused\n");
    EXPECT_EQ(ask(fd, "begin\n"),
              "  begin: refused to a caller of the read-only policy: it needs operate\n= refused\n");
    EXPECT_EQ(ask(fd, "profile base\n"),
              "  profile: refused to a caller of the read-only policy: it needs operate\n= refused\n");
    EXPECT_FALSE(any_write_journaled());
    EXPECT_EQ(ask(fd, "brightness\n"), "  brightness: 20\n= ok\n");
    EXPECT_EQ(ask(client(), "policy\n"), "  policy remote\n= ok\n") << "a new connection has the server's";
    EXPECT_EQ(ask(client(), "policy # which\n"), "  policy remote\n= ok\n") << "a comment after the word";

    // A policy that is none of the four is refused, and nothing listens.
    qzctl_server_options opts = {};
    qzctl_server *server = nullptr;
    char msg[256];
    for (int bad : {-1, 4, 99}) {
        // Copied as bytes because the field is an enum and these numbers are outside it. A cast
        // could have no defined result in C++.
        memcpy(&opts.policy, &bad, sizeof bad); // as a C caller may store it
        EXPECT_EQ(qzctl_server_open(ctx, dir.file("bad.sock").c_str(), &opts, &server, msg, sizeof msg, nullptr),
                  QZCTL_REFUSED)
            << bad;
        EXPECT_STREQ(msg, "listen: the policy is not one of the four");
        EXPECT_EQ(server, nullptr);
        EXPECT_NE(access(dir.file("bad.sock").c_str(), F_OK), 0);
    }

    // A server of the operate policy: its peers cannot save.
    opts.policy = QZCTL_POLICY_OPERATE;
    // Opened on the same context as the fixture's listener, with its own path and its own policy.
    ASSERT_EQ(qzctl_server_open(ctx, dir.file("op.sock").c_str(), &opts, &server, msg, sizeof msg, nullptr), QZCTL_OK)
        << msg;
    const int op = connect_to(dir.file("op.sock"));
    ASSERT_GE(op, 0);
    ASSERT_EQ(send(op, "save\n", 5, MSG_NOSIGNAL), 5);
    std::string got;
    for (int i = 0; i < 200 && got.find("= ") == std::string::npos; ++i) {
        // reply() drives the context's own listener, so this server is served by hand, and the
        // client is read without blocking in between.
        qzctl_server_handle(server, 10);
        char buf[512];
        const ssize_t n = recv(op, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0)
            got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, "  save: refused to a caller of the operate policy: it needs remote\n= refused\n");
    close(op);
    // This server was opened apart from the fixture's listener, so the test closes it itself.
    qzctl_server_close(server);
}

// Serves until `fd` has received `n` lines, or `ms` pass; the lines.
std::vector<std::string> lines_from(qzctl *ctx, int fd, size_t n, int ms = 3000)
{
    // Unlike reply(), this counts newlines, because an event such as "changed brightness 140"
    // comes without a status line after it.
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (static_cast<size_t>(std::count(got.begin(), got.end(), '\n')) < n &&
           std::chrono::steady_clock::now() < end) {
        qzctl_handle(ctx, 5);
        char buf[4096];
        const ssize_t r = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (r > 0)
            got.append(buf, static_cast<size_t>(r));
        // An end of file ends the wait early. A negative result just means nothing has come yet,
        // and serving goes on.
        if (r == 0)
            break;
    }
    std::vector<std::string> out;
    std::istringstream in(got);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Reads lines from a socket until it closes, or `until` is one of them.
struct Reader {
    int fd;
    // Looked for with a newline on both sides, so it is not recognised as the very first line
    // received.
    std::string until;
    // Filled as the thread ends, so it may be read after the join and not before.
    std::vector<std::string> lines;
    std::atomic<size_t> count{0}; // lines so far
};
void *read_lines(void *p)
{
    auto *r = static_cast<Reader *>(p);
    std::string got;
    char buf[4096];
    for (;;) {
        struct pollfd pfd = {r->fd, POLLIN, 0};
        // Twenty seconds without a byte end the thread, so that a missing event fails the test
        // instead of hanging the join.
        if (poll(&pfd, 1, 20000) <= 0)
            break;
        const ssize_t n = recv(r->fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
        // Published while the thread runs, which is why it is atomic: the changing thread paces
        // itself by it.
        r->count = static_cast<size_t>(std::count(got.begin(), got.end(), '\n'));
        if (got.find("\n" + r->until + "\n") != std::string::npos)
            break;
    }
    std::istringstream in(got);
    for (std::string line; std::getline(in, line);)
        r->lines.push_back(line);
    return nullptr;
}

// Sets the brightness `rounds` times, as a busy application thread would,
// never more than 300 events ahead of what `reader` has taken: a watcher
// that reads must not fall behind on a loaded machine.
struct Changer {
    qzctl *ctx;
    int rounds;
    // May be null, and then the changes run without waiting for anyone.
    const Reader *reader;
};
void *change_brightness(void *p)
{
    auto *c = static_cast<Changer *>(p);
    char out[256];
    for (int i = 0; i < c->rounds; ++i) {
        // Values run from 0 to 249 and around again, so each one differs from the one before and
        // is a change. 251 does not occur and is free to mark the end.
        qzctl_exec(c->ctx, ("brightness " + std::to_string(i % 250)).c_str(), out, sizeof out, nullptr);
        // At change 1000, for example, it waits until the reader has more than 699 lines. At most
        // 20000 waits of 500 µs, about 10 s, are spent on one change, so a reader that has stopped
        // does not hold it for good.
        for (int wait = 0; c->reader != nullptr && c->reader->count + 300 < static_cast<size_t>(i) && wait < 20000;
             ++wait)
            usleep(500);
    }
    return nullptr;
}

TEST_F(CtlSocket, WatchersHearEveryChangeAndOneThatNeverReadsIsDropped)
{
    ASSERT_EQ(listen(), QZCTL_OK) << message;
    const int watcher = client(), setter = client();
    EXPECT_EQ(ask(watcher, "watch\n"), "= ok\n");
    EXPECT_EQ(ask(setter, "brightness 140\n"), "= ok\n");
    // Takes the event of this change off the watcher's connection, so that what the reader thread
    // collects later begins with the first of the 20000.
    EXPECT_EQ(lines_from(ctx, watcher, 1), std::vector<std::string>{"changed brightness 140"});
    const int deaf = client();
    const int small = 4096;
    ASSERT_EQ(setsockopt(deaf, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    EXPECT_EQ(ask(deaf, "watch\n"), "= ok\n");

    // Served from a thread of its own; changes from another; one watcher
    // reads as they come, one never reads.
    Served served{ctx, QZCTL_FAILED};
    // From here on the serving thread drives the context. ask() and reply() would drive it from
    // this thread as well, so the rest of the test uses plain send and recv.
    pthread_t server, changer, reader;
    ASSERT_EQ(pthread_create(&server, nullptr, serve, &served), 0);
    Reader heard{watcher, "changed brightness 251", {}};
    ASSERT_EQ(pthread_create(&reader, nullptr, read_lines, &heard), 0);
    // More than its buffer and the kernel's together.
    Changer many{ctx, 20000, &heard};
    ASSERT_EQ(pthread_create(&changer, nullptr, change_brightness, &many), 0);
    // The others are served meanwhile.
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(send(setter, "contrast\n", 9, MSG_NOSIGNAL), 9);
        std::string got;
        char buf[256];
        while (got.find("= ok\n") == std::string::npos) {
            const ssize_t n = recv(setter, buf, sizeof buf, 0);
            ASSERT_GT(n, 0);
            got.append(buf, static_cast<size_t>(n));
        }
        EXPECT_EQ(got, "  contrast: value 128\n= ok\n");
    }
    // The changes must be finished before the last value is set, or 251 would not be the last
    // event the reader sees.
    pthread_join(changer, nullptr);
    ASSERT_EQ(send(setter, "brightness 251\n", 15, MSG_NOSIGNAL), 15);
    pthread_join(reader, nullptr);
    // Stopped after the reader has its end mark, so no event is still on its way to it.
    // qzctl_serve then returns and the join can finish.
    qzctl_stop(ctx);
    pthread_join(server, nullptr);
    // The reader heard every change, in order.
    ASSERT_EQ(heard.lines.size(), 20001u) << (heard.lines.empty() ? "" : heard.lines.back());
    for (int i = 0; i < 20000; ++i)
        EXPECT_EQ(heard.lines[static_cast<size_t>(i)], "changed brightness " + std::to_string(i % 250));
    EXPECT_EQ(heard.lines.back(), "changed brightness 251");
    // The deaf one was dropped: what it holds ends with the connection closed.
    std::string all;
    char buf[65536];
    ssize_t n;
    // Reads what was still queued for the deaf client. After it comes 0 if the server has closed
    // the connection, or -1 if it were still open with nothing waiting.
    while ((n = recv(deaf, buf, sizeof buf, MSG_DONTWAIT)) > 0)
        all.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(n, 0) << "the deaf watcher was closed";
    // An event takes 21 to 23 bytes, and 250 of them take 5640, so the full 20000 would be 451,200
    // bytes. Staying below 440,000 proves that some are missing.
    EXPECT_LT(all.size(), 20000u * 22u) << "it did not get every event";
}

// A watcher's buffer holds up to its last byte: events that fill it exactly
// while the server is not served all arrive, and the watcher stays.
TEST_F(CtlSocket, AWatchersBufferFilledExactlyLosesNothing)
{
    ASSERT_EQ(listen(), QZCTL_OK) << message;
    const int watcher = client();
    EXPECT_EQ(ask(watcher, "watch\n"), "= ok\n");
    // 15 lines of 22 bytes ("changed brightness 10\n") and 698 of 23: 16384.
    std::vector<std::string> sent;
    for (int i = 0; i < 15 + 698; ++i)
        sent.push_back("brightness " + std::to_string(i < 15 ? 10 + i : 100 + i % 2));
    ASSERT_EQ(QZCTL_REPLY_MAX, 15 * 22 + 698 * 23);
    for (const std::string &line : sent)
        ok(line);
    const std::vector<std::string> heard = lines_from(ctx, watcher, sent.size());
    ASSERT_EQ(heard.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(heard[i], "changed " + sent[i]) << i;
    ok("brightness 1");
    EXPECT_EQ(lines_from(ctx, watcher, 1), std::vector<std::string>{"changed brightness 1"});
}

TEST_F(CtlSocket, ServingAloneInAThreadDropsAStalledClient)
{
    qzctl_socket_options opts = {};
    opts.line_timeout_ms = 200;
    ASSERT_EQ(listen(&opts), QZCTL_OK) << message;
    Served served{ctx, QZCTL_FAILED};
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, serve, &served), 0);
    const int fd = client();
    ASSERT_EQ(send(fd, "bright", 6, 0), 6); // and no other traffic: the server's own timer must fire
    struct pollfd p = {fd, POLLIN, 0};
    // The test calls no handle function here. Nothing but the timer inside qzctl_serve can close
    // the connection within the 3 s.
    ASSERT_EQ(poll(&p, 1, 3000), 1);
    char buf[64];
    EXPECT_EQ(recv(fd, buf, sizeof buf, 0), 0) << "closed";
    qzctl_stop(ctx);
    pthread_join(thread, nullptr);
    // Being stopped on request is a normal end. The value was QZCTL_FAILED before, so the QZCTL_OK
    // comes from qzctl_serve.
    EXPECT_EQ(served.status, QZCTL_OK);
}

TEST_F(CtlSocket, AServingThreadOfTheApplicationsChoiceStopsOnRequest)
{
    ASSERT_EQ(listen(), QZCTL_OK) << message;
    Served served{ctx, QZCTL_FAILED};
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, serve, &served), 0);
    const int fd = client();
    // Two lines in one send: the second reads what the first has set, so the replies also show
    // that they ran in order.
    const std::string line = "brightness 60\nbrightness\n";
    ASSERT_EQ(send(fd, line.data(), line.size(), 0), static_cast<ssize_t>(line.size()));
    std::string got;
    char buf[512];
    // The two replies may arrive in separate pieces, so reading goes on until both are complete. A
    // closed connection ends the test at the ASSERT.
    while (got.find("= ok\n  brightness: 60\n= ok\n") == std::string::npos) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        ASSERT_GT(n, 0);
        got.append(buf, static_cast<size_t>(n));
    }
    // Called from this thread while the other is inside qzctl_serve, possibly waiting with no
    // traffic, and it has to wake it.
    qzctl_stop(ctx);
    pthread_join(thread, nullptr);
    EXPECT_EQ(served.status, QZCTL_OK);
}

} // namespace

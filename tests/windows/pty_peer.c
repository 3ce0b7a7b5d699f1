/* A minimal reader on a pseudo-terminal for the serial tests under wine (a host program, built
 * with the host's C compiler). It links the pty to the path given, for example
 * $WINEPREFIX/dosdevices/com33, answers every proof-of-life request FA 04 with FB 04 and
 * ignores everything else. With --deaf after the link it reads nothing at all: a reader that
 * stopped taking bytes, whose line fills up. It stops on SIGTERM or SIGINT, or by itself after
 * a minute. */
#define _DEFAULT_SOURCE
#define _XOPEN_SOURCE 700
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static volatile sig_atomic_t stop;

static void OnSignal(int sig) {
    (void)sig;
    stop = 1;
}

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 3 && strcmp(argv[2], "--deaf") == 0)) {
        fprintf(stderr, "usage: %s LINK [--deaf]\n", argv[0]);
        return 2;
    }
    const int deaf = argc == 3;
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 1;
    const char* name = ptsname(master);
    if (name == NULL) return 1;
    /* Held open so that the master keeps working between the client's opens, and raw so that
     * bytes pass unchanged until the client sets its own line settings. */
    int slave = open(name, O_RDWR | O_NOCTTY);
    if (slave < 0) return 1;
    struct termios raw;
    if (tcgetattr(slave, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
    }
    unlink(argv[1]);
    if (symlink(name, argv[1]) != 0) {
        perror("symlink");
        return 1;
    }
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);
    printf("%s\n", name);
    fflush(stdout);

    time_t end = time(NULL) + 60;
    int sawStart = 0;
    while (!stop && time(NULL) < end) {
        struct pollfd p = {master, POLLIN, 0};
        int r = poll(deaf ? NULL : &p, deaf ? 0 : 1, 100);
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        unsigned char b;
        if (read(master, &b, 1) != 1) continue;
        if (sawStart && b == 0x04) {
            static const unsigned char answer[2] = {0xFB, 0x04};
            if (write(master, answer, sizeof answer) != (ssize_t)sizeof answer) break;
        }
        sawStart = b == 0xFA;
    }
    unlink(argv[1]);
    close(slave);
    close(master);
    return 0;
}

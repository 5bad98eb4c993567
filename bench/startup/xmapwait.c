/* Waits until a top-level window whose name contains a given text is mapped
 * on the X display, and prints the time since the clock value given on the
 * command line (CLOCK_MONOTONIC nanoseconds, as from `date`-free shells via
 * /proc/uptime is too coarse, so the caller passes what xmapwait --now
 * printed just before it started the program).
 *
 *   t0=$(xmapwait --now); program & xmapwait "Window title" "$t0" 10
 *
 * Prints the seconds from t0 to the MapNotify, or exits 1 on a time-out. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static long long now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static int name_matches(Display *d, Window w, const char *text)
{
    char *name = NULL;
    int found = 0;
    if (XFetchName(d, w, &name) && name) {
        found = strstr(name, text) != NULL;
        XFree(name);
    }
    return found;
}

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "--now") == 0) {
        printf("%lld\n", now_ns());
        return 0;
    }
    if (argc != 4) {
        fprintf(stderr, "usage: xmapwait --now | xmapwait TITLE T0_NS TIMEOUT_S\n");
        return 2;
    }
    const char *title = argv[1];
    long long t0 = atoll(argv[2]);
    long long deadline = now_ns() + (long long)(atof(argv[3]) * 1e9);

    Display *d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "xmapwait: cannot open display\n");
        return 2;
    }
    Window root = DefaultRootWindow(d);
    XSelectInput(d, root, SubstructureNotifyMask);
    XSync(d, False);

    /* Already there? */
    Window r, p, *kids = NULL;
    unsigned n = 0;
    if (XQueryTree(d, root, &r, &p, &kids, &n)) {
        for (unsigned i = 0; i < n; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable
                && name_matches(d, kids[i], title)) {
                printf("%.4f\n", (now_ns() - t0) / 1e9);
                return 0;
            }
        }
        XFree(kids);
    }

    struct pollfd pfd = {ConnectionNumber(d), POLLIN, 0};
    for (;;) {
        while (XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type == MapNotify && name_matches(d, ev.xmap.window, title)) {
                printf("%.4f\n", (now_ns() - t0) / 1e9);
                return 0;
            }
        }
        long long left = deadline - now_ns();
        if (left <= 0)
            return 1;
        poll(&pfd, 1, (int)(left / 1000000) + 1);
    }
}

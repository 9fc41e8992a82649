// A window manager for tests: a plain reparenting one that frames and maps
// each window it is asked to map only some time after the request (a second unless told), as a busy
// desktop's window manager does, so that a program's window is shown (its
// show event handled, its timers run) well before it has a frame.
//
//   trelwin-late-frame-wm [--frame-delay-ms N] [--frame LEFT,TOP,RIGHT,BOTTOM]
//                         [--map-after-withdraw]
//
// A window the program withdraws (hides) while its map request waits is
// framed and mapped all the same, as a busy desktop's window manager that
// comes to the request only after the withdrawal does. With
// --map-after-withdraw that happens at once after the withdrawal, so that a
// window shown and at once hidden again is mapped after its hide every time;
// a window not withdrawn still waits the frame delay.
//
// Options may also come in TRELWIN_LATE_FRAME_WM_OPTIONS (words split at
// blanks, before those of the command line), for a test whose X session
// starts the window manager without any.
//
// It serves the X display of DISPLAY until that display goes away. Once it
// manages the screen it says "ready" on its standard output. A frame has the
// given edges (default 4,24,4,4); the frame's place follows the window's
// gravity (north-west: the requested place is the frame's; static: the
// window's own); the frame extents are published in _NET_FRAME_EXTENTS.
#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Edges {
    int left = 4, top = 24, right = 4, bottom = 4;
};

struct Client {
    xcb_window_t frame = XCB_NONE;
    bool framed = false;
    Clock::time_point frameAt{};
    bool frameDue = false;
};

xcb_connection_t* conn = nullptr;
xcb_screen_t* screen = nullptr;
Edges edges;
std::map<xcb_window_t, Client> clients;

xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : XCB_NONE;
    std::free(r);
    return a;
}

xcb_atom_t atomFrameExtents, atomWmState, atomSupported, atomCheck, atomNetWmName, atomUtf8;

// The window's gravity from its size hints (north-west when it gives none).
uint32_t GravityOf(xcb_window_t w) {
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        conn, xcb_get_property(conn, 0, w, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, 18), nullptr);
    uint32_t gravity = XCB_GRAVITY_NORTH_WEST;
    if (r && r->format == 32 && xcb_get_property_value_length(r) >= 18 * 4) {
        const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r));
        if (v[0] & (1u << 9)) gravity = v[17];
    }
    std::free(r);
    return gravity;
}

// Where the frame of a window at x, y goes.
void FrameOrigin(xcb_window_t w, int x, int y, int& fx, int& fy) {
    if (GravityOf(w) == XCB_GRAVITY_STATIC) {
        fx = x - edges.left;
        fy = y - edges.top;
    } else {
        fx = x;
        fy = y;
    }
}

// Tells the window where it stands on the root, as a window manager must
// after moving its frame.
void SendConfigure(xcb_window_t w, int x, int y, int width, int height) {
    xcb_configure_notify_event_t e{};
    e.response_type = XCB_CONFIGURE_NOTIFY;
    e.event = w;
    e.window = w;
    e.above_sibling = XCB_NONE;
    e.x = static_cast<int16_t>(x);
    e.y = static_cast<int16_t>(y);
    e.width = static_cast<uint16_t>(width);
    e.height = static_cast<uint16_t>(height);
    e.border_width = 0;
    e.override_redirect = 0;
    xcb_send_event(conn, 0, w, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&e));
}

void SetWmState(xcb_window_t w, uint32_t state) {
    const uint32_t v[2] = {state, XCB_NONE};
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w, atomWmState, atomWmState, 32, 2, v);
}

void Frame(xcb_window_t w, Client& c) {
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(conn, xcb_get_geometry(conn, w), nullptr);
    if (!g) {
        clients.erase(w);
        return;
    }
    int fx = 0, fy = 0;
    FrameOrigin(w, g->x, g->y, fx, fy);
    const int fw = g->width + edges.left + edges.right, fh = g->height + edges.top + edges.bottom;
    const int cw = g->width, ch = g->height;
    std::free(g);
    c.frame = xcb_generate_id(conn);
    const uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT |
                                                        XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, c.frame, screen->root, static_cast<int16_t>(fx),
                      static_cast<int16_t>(fy), static_cast<uint16_t>(fw), static_cast<uint16_t>(fh), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                      values);
    const uint32_t extents[4] = {static_cast<uint32_t>(edges.left), static_cast<uint32_t>(edges.right),
                                 static_cast<uint32_t>(edges.top), static_cast<uint32_t>(edges.bottom)};
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w, atomFrameExtents, XCB_ATOM_CARDINAL, 32, 4, extents);
    const uint32_t noBorder[] = {0};
    xcb_configure_window(conn, w, XCB_CONFIG_WINDOW_BORDER_WIDTH, noBorder);
    xcb_reparent_window(conn, w, c.frame, static_cast<int16_t>(edges.left), static_cast<int16_t>(edges.top));
    xcb_change_save_set(conn, XCB_SET_MODE_INSERT, w);
    SendConfigure(w, fx + edges.left, fy + edges.top, cw, ch);
    xcb_map_window(conn, w);
    xcb_map_window(conn, c.frame);
    SetWmState(w, 1);
    xcb_set_input_focus(conn, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
    c.framed = true;
    xcb_flush(conn);
}

void Unframe(xcb_window_t w, Client& c, bool windowGone) {
    if (c.frame != XCB_NONE) {
        if (!windowGone) {
            xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(conn, xcb_get_geometry(conn, c.frame), nullptr);
            const int x = g ? g->x + edges.left : 0, y = g ? g->y + edges.top : 0;
            std::free(g);
            xcb_reparent_window(conn, w, screen->root, static_cast<int16_t>(x), static_cast<int16_t>(y));
            xcb_delete_property(conn, w, atomFrameExtents);
            SetWmState(w, 0);
            xcb_change_save_set(conn, XCB_SET_MODE_DELETE, w);
        }
        xcb_destroy_window(conn, c.frame);
    }
    clients.erase(w);
    xcb_flush(conn);
}

void OnConfigureRequest(const xcb_configure_request_event_t* e) {
    auto it = clients.find(e->window);
    if (it == clients.end() || !it->second.framed) {
        // Not framed (yet): the request applies as asked.
        std::vector<uint32_t> v;
        uint16_t mask = 0;
        auto add = [&](uint16_t bit, uint32_t value) {
            if (e->value_mask & bit) {
                mask |= bit;
                v.push_back(value);
            }
        };
        add(XCB_CONFIG_WINDOW_X, static_cast<uint32_t>(e->x));
        add(XCB_CONFIG_WINDOW_Y, static_cast<uint32_t>(e->y));
        add(XCB_CONFIG_WINDOW_WIDTH, e->width);
        add(XCB_CONFIG_WINDOW_HEIGHT, e->height);
        add(XCB_CONFIG_WINDOW_BORDER_WIDTH, e->border_width);
        add(XCB_CONFIG_WINDOW_SIBLING, e->sibling);
        add(XCB_CONFIG_WINDOW_STACK_MODE, e->stack_mode);
        xcb_configure_window(conn, e->window, mask, v.data());
        xcb_flush(conn);
        return;
    }
    Client& c = it->second;
    xcb_get_geometry_reply_t* fg = xcb_get_geometry_reply(conn, xcb_get_geometry(conn, c.frame), nullptr);
    xcb_get_geometry_reply_t* cg = xcb_get_geometry_reply(conn, xcb_get_geometry(conn, e->window), nullptr);
    if (!fg || !cg) {
        std::free(fg);
        std::free(cg);
        return;
    }
    int fx = fg->x, fy = fg->y;
    int cw = cg->width, ch = cg->height;
    std::free(fg);
    std::free(cg);
    if (e->value_mask & (XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y)) {
        int x = fx, y = fy;
        if (GravityOf(e->window) == XCB_GRAVITY_STATIC) {
            x += edges.left;
            y += edges.top;
        }
        if (e->value_mask & XCB_CONFIG_WINDOW_X) x = e->x;
        if (e->value_mask & XCB_CONFIG_WINDOW_Y) y = e->y;
        FrameOrigin(e->window, x, y, fx, fy);
    }
    if (e->value_mask & XCB_CONFIG_WINDOW_WIDTH) cw = e->width;
    if (e->value_mask & XCB_CONFIG_WINDOW_HEIGHT) ch = e->height;
    const uint32_t frameValues[] = {static_cast<uint32_t>(fx), static_cast<uint32_t>(fy),
                                    static_cast<uint32_t>(cw + edges.left + edges.right),
                                    static_cast<uint32_t>(ch + edges.top + edges.bottom)};
    xcb_configure_window(conn, c.frame,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         frameValues);
    const uint32_t clientValues[] = {static_cast<uint32_t>(cw), static_cast<uint32_t>(ch)};
    xcb_configure_window(conn, e->window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, clientValues);
    SendConfigure(e->window, fx + edges.left, fy + edges.top, cw, ch);
    xcb_flush(conn);
}

int MsUntil(Clock::time_point t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
    return ms < 0 ? 0 : static_cast<int>(ms) + 1;
}

bool ParseEdges(const char* text, Edges& out) {
    return std::sscanf(text, "%d,%d,%d,%d", &out.left, &out.top, &out.right, &out.bottom) == 4 && out.left >= 0 &&
           out.top >= 0 && out.right >= 0 && out.bottom >= 0;
}

struct Options {
    int delayMs = 1000;
    bool mapAfterWithdraw = false;
};

// The words of TRELWIN_LATE_FRAME_WM_OPTIONS, then those of the command line.
std::vector<std::string> OptionWords(int argc, char** argv) {
    std::vector<std::string> args;
    if (const char* env = std::getenv("TRELWIN_LATE_FRAME_WM_OPTIONS")) {
        const std::string text = env;
        size_t at = 0;
        while ((at = text.find_first_not_of(" \t", at)) != std::string::npos) {
            const size_t end = text.find_first_of(" \t", at);
            args.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
            at = end;
        }
    }
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}

// False (said on standard error) when a word is not an option.
bool ReadOptions(int argc, char** argv, Options& o) {
    const std::vector<std::string> args = OptionWords(argc, argv);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--frame-delay-ms" && i + 1 < args.size()) {
            o.delayMs = std::atoi(args[++i].c_str());
        } else if (a == "--frame" && i + 1 < args.size()) {
            if (!ParseEdges(args[++i].c_str(), edges)) {
                std::fprintf(stderr, "late-frame-wm: --frame wants LEFT,TOP,RIGHT,BOTTOM\n");
                return false;
            }
        } else if (a == "--map-after-withdraw") {
            o.mapAfterWithdraw = true;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--frame-delay-ms N] [--frame LEFT,TOP,RIGHT,BOTTOM] [--map-after-withdraw]\n",
                         argv[0]);
            return false;
        }
    }
    return true;
}

// The display's root redirected to this window manager; false (said on
// standard error) when the display cannot be had.
bool ManageScreen() {
    conn = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn)) {
        std::fprintf(stderr, "late-frame-wm: cannot open the display\n");
        return false;
    }
    screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    const uint32_t rootMask[] = {XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
    if (xcb_generic_error_t* err =
            xcb_request_check(conn, xcb_change_window_attributes_checked(conn, screen->root, XCB_CW_EVENT_MASK, rootMask))) {
        std::free(err);
        std::fprintf(stderr, "late-frame-wm: another window manager runs\n");
        return false;
    }
    return true;
}

// A conforming window manager names itself on a window of its own.
void AnnounceSelf() {
    atomFrameExtents = Atom("_NET_FRAME_EXTENTS");
    atomWmState = Atom("WM_STATE");
    atomSupported = Atom("_NET_SUPPORTED");
    atomCheck = Atom("_NET_SUPPORTING_WM_CHECK");
    atomNetWmName = Atom("_NET_WM_NAME");
    atomUtf8 = Atom("UTF8_STRING");
    const xcb_window_t check = xcb_generate_id(conn);
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, check, screen->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, check, atomCheck, XCB_ATOM_WINDOW, 32, 1, &check);
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, check, atomNetWmName, atomUtf8, 8, 13, "late-frame-wm");
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, screen->root, atomSupported, XCB_ATOM_ATOM, 32, 1,
                        &atomFrameExtents);
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, screen->root, atomCheck, XCB_ATOM_WINDOW, 32, 1, &check);
    xcb_flush(conn);
}

void HandleEvent(xcb_generic_event_t* ev, const Options& o) {
    switch (ev->response_type & 0x7f) {
        case XCB_MAP_REQUEST: {
            const auto* e = reinterpret_cast<xcb_map_request_event_t*>(ev);
            Client& c = clients[e->window];
            if (!c.framed && !c.frameDue) {
                c.frameDue = true;
                c.frameAt = Clock::now() + std::chrono::milliseconds(o.delayMs);
            }
            break;
        }
        case XCB_CONFIGURE_REQUEST:
            OnConfigureRequest(reinterpret_cast<xcb_configure_request_event_t*>(ev));
            break;
        case XCB_UNMAP_NOTIFY: {
            const auto* e = reinterpret_cast<xcb_unmap_notify_event_t*>(ev);
            // The window withdrew itself (it was hidden): its frame goes.
            auto it = clients.find(e->window);
            if (it == clients.end()) break;
            if (it->second.framed && e->event == it->second.frame)
                Unframe(e->window, it->second, false);
            else if (o.mapAfterWithdraw && it->second.frameDue)
                it->second.frameAt = Clock::now();  // the request comes up just after the hide
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto* e = reinterpret_cast<xcb_destroy_notify_event_t*>(ev);
            auto it = clients.find(e->window);
            if (it != clients.end()) Unframe(e->window, it->second, true);
            break;
        }
        default:
            break;
    }
}

// Frames the windows whose time has come; the milliseconds until the next
// one's (-1: none waits).
int FrameDueWindows() {
    int wait = -1;
    for (auto it = clients.begin(); it != clients.end();) {
        const xcb_window_t w = it->first;
        Client& c = it->second;
        ++it;
        if (!c.frameDue) continue;
        if (Clock::now() >= c.frameAt) {
            c.frameDue = false;
            Frame(w, c);
        } else {
            const int ms = MsUntil(c.frameAt);
            wait = wait < 0 ? ms : std::min(wait, ms);
        }
    }
    return wait;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ReadOptions(argc, argv, o)) return 2;
    if (!ManageScreen()) return 1;
    AnnounceSelf();
    std::printf("ready\n");
    std::fflush(stdout);

    const int fd = xcb_get_file_descriptor(conn);
    for (;;) {
        while (xcb_generic_event_t* ev = xcb_poll_for_event(conn)) {
            HandleEvent(ev, o);
            std::free(ev);
        }
        if (xcb_connection_has_error(conn)) return 0;
        const int wait = FrameDueWindows();
        xcb_flush(conn);
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, wait);
    }
}

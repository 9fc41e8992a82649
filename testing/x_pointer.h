#pragma once
// A pointer a test moves and presses as the operator does with the mouse:
// the X server's XTEST extension makes the input, so the window manager
// sees it too (a press on a window's title bar goes to its frame). Needs a
// running X server (DISPLAY); says when it has none or no XTEST.
//
// The request is written here from the extension's protocol, on libxcb's
// own means of sending extension requests, so that no further library is
// needed.
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <sys/uio.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace testsupport {

class XPointer {
public:
    XPointer() {
        c_ = xcb_connect(nullptr, nullptr);
        if (!c_ || xcb_connection_has_error(c_)) {
            error_ = "no X server";
            return;
        }
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        if (!screen) {
            error_ = "the X server has no screen";
            return;
        }
        root_ = screen->root;
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c_, &Extension());
        if (!ext || !ext->present) error_ = "the X server has no XTEST extension";
    }
    ~XPointer() {
        if (c_) xcb_disconnect(c_);
    }
    XPointer(const XPointer&) = delete;
    XPointer& operator=(const XPointer&) = delete;

    // Empty when the pointer can be used; otherwise why not.
    const std::string& Error() const { return error_; }

    void MoveTo(int x, int y) { Fake(kMotionNotify, 0, x, y); }
    void Press(int button = 1) { Fake(kButtonPress, static_cast<uint8_t>(button), 0, 0); }
    void Release(int button = 1) { Fake(kButtonRelease, static_cast<uint8_t>(button), 0, 0); }
    // The operator's click: the pointer moved to x, y of the screen, the
    // button pressed and let go there; returns once the server has it all.
    void ClickAt(int x, int y) {
        MoveTo(x, y);
        Sync();
        Press();
        Release();
        Sync();
    }
    // Returns once the X server has taken in all input made so far.
    void Sync() {
        if (error_.empty()) std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }

private:
    static constexpr uint8_t kButtonPress = 4, kButtonRelease = 5, kMotionNotify = 6;
    static constexpr uint8_t kFakeInput = 2;

    static xcb_extension_t& Extension() {
        static xcb_extension_t id = {"XTEST", 0};
        return id;
    }

    // XTEST FakeInput: the event type, its detail (the button), no delay, the
    // root window and, for a motion, the absolute place on it.
    struct FakeInputRequest {
        uint8_t majorOpcode;
        uint8_t minorOpcode;
        uint16_t length;
        uint8_t type;
        uint8_t detail;
        uint8_t pad0[2];
        uint32_t time;
        xcb_window_t root;
        uint8_t pad1[8];
        int16_t rootX;
        int16_t rootY;
        uint8_t pad2[7];
        uint8_t deviceId;
    };
    static_assert(sizeof(FakeInputRequest) == 36);

    void Fake(uint8_t type, uint8_t detail, int x, int y) {
        if (!error_.empty()) return;
        FakeInputRequest out{};
        out.type = type;
        out.detail = detail;
        out.root = root_;
        out.rootX = static_cast<int16_t>(x);
        out.rootY = static_cast<int16_t>(y);
        static const xcb_protocol_request_t request = {1, &Extension(), kFakeInput, 1};
        // Two vectors before the request are libxcb's own.
        iovec parts[3] = {};
        parts[2].iov_base = &out;
        parts[2].iov_len = sizeof(out);
        xcb_send_request(c_, 0, parts + 2, &request);
        xcb_flush(c_);
    }

    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
    std::string error_;
};

}  // namespace testsupport

/*
 * Keeps the link's settings and passes its messages to one replaceable handler.
 */
#include "trelwin/link/link_settings.h"

#include "trelwin/link/console_sink.h"

namespace trelwin {

LinkSettings Link;

namespace {
// Built on first call, so it is usable during static initialisation.
LinkMessageHandler& Handler() {
    static LinkMessageHandler handler;
    return handler;
}
}  // namespace

void LinkMessage(const std::string& text) {
    if (Handler()) Handler()(text);
    else ConsolePrint(text);
}

void SetLinkMessageHandler(LinkMessageHandler handler) { Handler() = std::move(handler); }

}  // namespace trelwin

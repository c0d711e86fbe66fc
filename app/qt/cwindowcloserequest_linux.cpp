#include "qt/cwindowcloserequest_linux.h"

#include "core/logger.h"
#include "core/logfunction.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

struct CloseAtoms
{
    xcb_atom_t protocols = XCB_ATOM_NONE;
    xcb_atom_t deleteWindow = XCB_ATOM_NONE;
};

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 1, uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// Atoms are the X server's, the same on every connection: they are asked once on a short
// connection of our own (Qt keeps its connection to itself), when the first client message
// arrives, not at start.
CloseAtoms closeAtoms()
{
    static const CloseAtoms atoms = [] {
        CloseAtoms found;
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection) == 0) {
            found.protocols = internAtom(connection, "WM_PROTOCOLS");
            found.deleteWindow = internAtom(connection, "WM_DELETE_WINDOW");
        } else {
            Logger() << QR_LOG_FUNCTION << "the X display does not answer";
        }
        xcb_disconnect(connection);
        return found;
    }();
    return atoms;
}

} // namespace

namespace windowcloserequest {

bool isCloseRequest(const QByteArray& eventType, const void* message, unsigned long window)
{
    if (eventType != "xcb_generic_event_t" || !message)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event that another client sent, as a window manager does.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    if (client->format != 32 || client->window != window)
        return false;
    const CloseAtoms atoms = closeAtoms();
    return atoms.protocols != XCB_ATOM_NONE && client->type == atoms.protocols &&
           client->data.data32[0] == atoms.deleteWindow;
}

} // namespace windowcloserequest

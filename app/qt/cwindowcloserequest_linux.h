#pragma once
// Tells a window manager's request to close a window (the title bar's close button, sent as
// a WM_DELETE_WINDOW client message) among the X events Qt hands a window's nativeEvent.
// Qt drops such a request to a window that a modal window blocks without a close event; the
// window sees it here all the same.

#include <QByteArray>

namespace windowcloserequest {

// Whether the native event is a close request to the X window `window`; false on any
// platform but X.
bool isCloseRequest(const QByteArray& eventType, const void* message, unsigned long window);

} // namespace windowcloserequest

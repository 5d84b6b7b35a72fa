// Xlib keeps each request it sends in its output buffer until later requests write over it, and a
// selection reply carries the whole text it serves. Reaching that buffer takes Xlib's own display
// structure (Xlibint.h, whose macros clash with the standard library's names), so it lives alone here.
#include "clipboard/clipboard_backends.h"

#include <string.h>

#include <gdk/gdkx.h>
// Last: it defines min and max as macros.
#include <X11/Xlibint.h>

namespace qm::clipboard::x11 {

void forget_sent(const app::App& app) {
  (void)app.run_on_main_wait([] {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
    Display* xlib = GDK_DISPLAY_XDISPLAY(display);
    XFlush(xlib);
    XLockDisplay(xlib);
    // Empty once flushed: nothing waits in it to be sent.
    if (xlib->bufptr == xlib->buffer) ::explicit_bzero(xlib->buffer, static_cast<size_t>(xlib->bufmax - xlib->buffer));
    XUnlockDisplay(xlib);
  });
}

}  // namespace qm::clipboard::x11

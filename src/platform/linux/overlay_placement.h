#pragma once
// How an overlay window reaches its monitor, chosen once from the display. Under X11 the
// program places override-redirect windows itself; a Wayland compositor with the layer-shell
// protocol puts them on its overlay layer of an output; one without (GNOME) shows them full
// screen on a monitor.
#include <gtk/gtk.h>

#include <memory>

#include "platform/window_service.h"

namespace pictavo {

class OverlayPlacement {
 public:
  virtual ~OverlayPlacement() = default;
  // Override-redirect windows take the keyboard by grabbing it. The others get it from the
  // compositor, which hands it to one overlay of its choosing: the program passes keys on to
  // the overlay the user works in.
  virtual bool override_redirect() const = 0;
  // Right after the window is built for `monitor`, before it is realized.
  virtual void prepare(GtkWindow* window, const PhysicalRect& monitor) = 0;
  // Readies the window out of sight: its page lays out (and where it can, paints) at full
  // size, so that placing it later is quick.
  virtual void park(GtkWindow* window, const PhysicalRect& monitor) = 0;
  // A window readied for `from` now belongs to `to`; `placed` says whether it is on screen.
  virtual void retarget(GtkWindow* window, const PhysicalRect& from, const PhysicalRect& to,
                        bool placed) = 0;
  // Brings a parked window onto its monitor, above the other windows.
  virtual void place(GtkWindow* window, const PhysicalRect& monitor) = 0;
  // Whether a window readied for `built` can serve `wanted` without more layout work.
  virtual bool serves(const PhysicalRect& built, const PhysicalRect& wanted) const = 0;
};

std::unique_ptr<OverlayPlacement> make_x11_placement();
std::unique_ptr<OverlayPlacement> make_layer_shell_placement();
std::unique_ptr<OverlayPlacement> make_fullscreen_placement();

}  // namespace pictavo

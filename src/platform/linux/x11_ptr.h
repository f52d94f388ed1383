#pragma once
// Owns what Xlib hands out from the moment it is acquired. Include after GTK: Xlib defines
// macros that clash with C++ names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <memory>

namespace pictavo {

struct XFreeDeleter {
  void operator()(void* data) const {
    if (data != nullptr) XFree(data);
  }
};
// Window lists, properties, atom names, class hints' strings.
template <class T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;

struct XImageDestroy {
  void operator()(XImage* image) const {
    if (image != nullptr) XDestroyImage(image);
  }
};
using XImagePtr = std::unique_ptr<XImage, XImageDestroy>;

struct XRRMonitorsFree {
  void operator()(XRRMonitorInfo* monitors) const {
    if (monitors != nullptr) XRRFreeMonitors(monitors);
  }
};
using XRRMonitorsPtr = std::unique_ptr<XRRMonitorInfo, XRRMonitorsFree>;

struct XStringListFree {
  void operator()(char** list) const {
    if (list != nullptr) XFreeStringList(list);
  }
};
using XStringListPtr = std::unique_ptr<char*, XStringListFree>;

struct XModifiermapFree {
  void operator()(XModifierKeymap* map) const {
    if (map != nullptr) XFreeModifiermap(map);
  }
};
using XModifiermapPtr = std::unique_ptr<XModifierKeymap, XModifiermapFree>;

}  // namespace pictavo

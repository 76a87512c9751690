// Inside the runtime only: frames put into a window with core PutImage requests, for a server
// that cannot attach this process's shared memory (a remote one, or one in another IPC
// namespace) and for frame sizes whose segments cannot be made.
#pragma once

#include <xcb/xcb.h>

#include <vector>

#include "../../pixels/Copy.h"
#include "../../windowsystem/WindowSystem.h"
#include "Connection.h"
#include "WindowFormat.h"

namespace x11 {

// A frame goes into the window as the band of rows its caller says may have changed: one PutImage
// request where the server takes requests that long (with BIG-REQUESTS, xcb sends them as such)
// and, for rows that must be converted or stretched first, where they fit the 4 MiB band they
// are made in. Otherwise they go as bands into a pixmap that one CopyArea then shows, so that the
// window never shows part of a frame.
// Nothing waits for the server at each frame: the requests are written into the connection and
// the program goes on, and a round trip every few frames keeps the frames in the connection from
// growing without bound. Each request is written once the socket has room for all of it, a
// frame longer than that going in bands through the pixmap: a server that stops reading leaves
// the rest of the frame out after a wait's time (Connection.h), and the window shows none of it.
class CorePuts {
 public:
  CorePuts(Connection& connection, xcb_window_t window, xcb_gcontext_t gc,
           const WindowFormat& format);
  ~CorePuts();
  CorePuts(const CorePuts&) = delete;
  CorePuts& operator=(const CorePuts&) = delete;

  enum class Outcome { Put, LeftOut, Lost };

  // Shows the rows of `frame`, stretched over a drawing area of width x height, that `changed`
  // covers: straight from the frame's memory where it has the window's format and size and rows
  // padded as the server's, else converted and stretched a band at a time, those rows alone.
  // LeftOut, with nothing sent, where there is no memory to make them in.
  Outcome Put(const pixels::Pixels& frame, int width, int height, const pixels::Rect& changed);

 private:
  // A pixmap of the drawing area's size for frames put in several bands; false where the server
  // has none to give (the bands then go straight into the window).
  bool PixmapOf(int width, int height);
  void FreePixmap();
  // A round trip every few frames; `marked` where its request was sent now.
  Answer BoundTheQueue(bool& marked);

  Connection& owner_;
  xcb_connection_t* connection_;
  xcb_window_t window_;
  xcb_gcontext_t gc_;
  WindowFormat format_;
  std::size_t maximumRequestBytes_;
  std::vector<std::uint32_t> band_;
  pixels::CopyScratch scratch_;
  xcb_pixmap_t pixmap_ = 0;
  int pixmapWidth_ = 0;
  int pixmapHeight_ = 0;
  unsigned frames_ = 0;
  bool markerSent_ = false;
  std::uint32_t marker_ = 0;
};

}  // namespace x11

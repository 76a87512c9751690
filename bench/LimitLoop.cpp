// The least a client can do to show frames in a window: the limit the program's frame rate is
// measured against. Plain Xlib, no SDL and nothing of the program or its runtime, so that every
// cost of the program's own path shows against it.
//
//   limit_loop          three MIT-SHM images in the window's format (the screen's default
//                       visual and depth), each filled white in place with one memset and put
//                       with XShmPutImage asking for a completion event; an image is waited for
//                       only when its turn comes round again
//   limit_loop --core   for a server that cannot attach this process's memory: one image, filled
//                       the same way and sent with XPutImage, never waited for
//
// The images follow the window's size, so that a grown window has its own limit: the same loop
// in a window-sized image. The rate goes into the window's title every 100 ms in the program's
// own format ("FPS = %6.2f"), with its pid beside it, so the benchmark reads both alike.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr int kAreaSize = 300;  // the program's drawing area

volatile std::sig_atomic_t stopped = 0;
void Stop(int) { stopped = 1; }

bool attachFailed = false;
int NoteAttachError(Display*, XErrorEvent*) {
  attachFailed = true;
  return 0;
}

struct Image {
  XImage* image = nullptr;
  XShmSegmentInfo segment{};
  bool inFlight = false;
};

class Loop {
 public:
  Loop(Display* display, bool core) : display_(display), core_(core) {}
  ~Loop() { Free(); }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // The window, shown; false, having said why, when the screen or the server does not allow it.
  bool Open() {
    const int screen = DefaultScreen(display_);
    visual_ = DefaultVisual(display_, screen);
    depth_ = DefaultDepth(display_, screen);
    if (visual_->c_class != TrueColor) return Fail("the screen's default visual is not TrueColor");
    if (!core_ && !XShmQueryExtension(display_)) return Fail("the server has no MIT-SHM");
    completion_ = XShmGetEventBase(display_) + ShmCompletion;
    // No background: the server never clears the window between two puts.
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = None;
    attributes.event_mask = StructureNotifyMask;
    window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0, kAreaSize, kAreaSize, 0,
                            depth_, InputOutput, visual_, CWBackPixmap | CWEventMask, &attributes);
    netName_ = XInternAtom(display_, "_NET_WM_NAME", False);
    utf8_ = XInternAtom(display_, "UTF8_STRING", False);
    const long pid = getpid();
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    SetTitle("limit_loop");
    gc_ = XCreateGC(display_, window_, 0, nullptr);
    XMapWindow(display_, window_);
    return Resize(kAreaSize, kAreaSize);
  }

  bool Frame() {
    if ((width_ != imageWidth_ || height_ != imageHeight_) && !Resize(width_, height_))
      return false;
    Image& next = images_[current_];
    while (next.inFlight)
      if (!Handle()) return false;
    XImage* image = next.image;
    // White: every channel bit set. The bits no channel uses are ignored, so bytes of 0xFF are
    // white at 15, 16, 24 and 30 bits alike.
    std::memset(image->data, 0xFF, std::size_t(image->bytes_per_line) * std::size_t(image->height));
    if (core_) {
      XPutImage(display_, window_, gc_, image, 0, 0, 0, 0, image->width, image->height);
    } else {
      XShmPutImage(display_, window_, gc_, image, 0, 0, 0, 0, image->width, image->height, True);
      next.inFlight = true;
      current_ = (current_ + 1) % images_.size();
    }
    // Sent now, so that the server never waits for a request still in this process's buffer.
    XFlush(display_);
    return true;
  }

  // Shows RATE in the title; takes the events that came meanwhile, so that a resize is seen
  // within 100 ms even where no completion is ever waited for.
  bool Report(double rate) {
    char title[64];
    std::snprintf(title, sizeof title, "FPS = %6.2f", rate);
    SetTitle(title);
    while (XPending(display_))
      if (!Handle()) return false;
    return true;
  }

 private:
  bool Fail(const char* why) {
    std::fprintf(stderr, "limit_loop: %s\n", why);
    return false;
  }

  void SetTitle(const char* title) {
    XStoreName(display_, window_, title);
    XChangeProperty(display_, window_, netName_, utf8_, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title), int(std::strlen(title)));
  }

  // Takes one event, waiting for it if none is queued.
  bool Handle() {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == completion_) {
      XShmCompletionEvent done;
      std::memcpy(&done, &event, sizeof done);
      for (Image& each : images_)
        if (each.segment.shmseg == done.shmseg) each.inFlight = false;
    } else if (event.type == ConfigureNotify) {
      width_ = event.xconfigure.width;
      height_ = event.xconfigure.height;
    }
    return !stopped;
  }

  bool Resize(int width, int height) {
    for (Image& each : images_)
      while (each.inFlight)
        if (!Handle()) return false;
    Free();
    imageWidth_ = width_ = width;
    imageHeight_ = height_ = height;
    if (core_) {
      XImage* image = XCreateImage(display_, visual_, unsigned(depth_), ZPixmap, 0, nullptr,
                                   unsigned(width), unsigned(height), 32, 0);
      if (!image) return Fail("cannot make an image");
      image->data = static_cast<char*>(std::malloc(std::size_t(image->bytes_per_line) * height));
      images_[0].image = image;
      return image->data || Fail("out of memory");
    }
    for (Image& each : images_) {
      each.image = XShmCreateImage(display_, visual_, unsigned(depth_), ZPixmap, nullptr,
                                   &each.segment, unsigned(width), unsigned(height));
      if (!each.image) return Fail("cannot make an MIT-SHM image");
      const std::size_t bytes = std::size_t(each.image->bytes_per_line) * height;
      each.segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
      if (each.segment.shmid < 0) return Fail("shmget failed");
      each.segment.shmaddr = each.image->data =
          static_cast<char*>(shmat(each.segment.shmid, nullptr, 0));
      each.segment.readOnly = True;
      attachFailed = false;
      XErrorHandler previous = XSetErrorHandler(NoteAttachError);
      const bool attached = each.image->data != reinterpret_cast<char*>(-1) &&
                            XShmAttach(display_, &each.segment) && XSync(display_, False) &&
                            !attachFailed;
      XSetErrorHandler(previous);
      shmctl(each.segment.shmid, IPC_RMID, nullptr);
      if (!attached) {
        // Nothing for the server to detach.
        if (each.segment.shmaddr != reinterpret_cast<char*>(-1)) shmdt(each.segment.shmaddr);
        each.segment.shmaddr = nullptr;
        return Fail(
            "the server cannot attach this process's memory (limit_loop --core puts "
            "without it)");
      }
    }
    return true;
  }

  void Free() {
    for (Image& each : images_) {
      if (!each.image) continue;
      if (core_) {
        XDestroyImage(each.image);  // frees the pixels too
      } else {
        if (each.segment.shmaddr) {
          XShmDetach(display_, &each.segment);
          shmdt(each.segment.shmaddr);
        }
        each.image->data = nullptr;
        XDestroyImage(each.image);
      }
      each = Image{};
    }
  }

  Display* display_;
  bool core_;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  int completion_ = 0;
  Window window_ = 0;
  Atom netName_ = None, utf8_ = None;
  GC gc_ = nullptr;
  int width_ = 0, height_ = 0;            // the window's, as its last ConfigureNotify told
  int imageWidth_ = 0, imageHeight_ = 0;  // the images'
  std::array<Image, 3> images_{};
  std::size_t current_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const bool core = argc == 2 && std::string_view(argv[1]) == "--core";
  if (argc > 2 || (argc == 2 && !core)) {
    std::fprintf(stderr, "usage: limit_loop [--core]\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "limit_loop: cannot open the display\n");
    return 1;
  }
  std::signal(SIGTERM, Stop);
  std::signal(SIGINT, Stop);
  bool ok = false;
  {
    Loop loop(display, core);
    using Clock = std::chrono::steady_clock;
    ok = loop.Open();
    long frames = 0;
    Clock::time_point last = Clock::now();
    while (ok && !stopped) {
      ++frames;
      ok = loop.Frame();
      // The program's rate: frames times 1000 over the milliseconds of a period longer than 100.
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last).count();
      if (ok && elapsed > 100) {
        ok = loop.Report(double(frames) * 1000.0 / double(elapsed));
        frames = 0;
        last = Clock::now();
      }
    }
  }
  XCloseDisplay(display);
  // SIGTERM and SIGINT end the loop at the next event or frame: a normal end.
  return ok || stopped ? 0 : 1;
}

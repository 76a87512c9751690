// GUI framework stand-in, forms and the application: TForm, TApplication, Application.
//
// Provides, over SDL2:
//  - TForm built from a form resource: a window created hidden with the resource's outer size
//    less the original platform's standard frame (4 px left, right and bottom, a 23 px
//    caption), resizable, shown with its outer frame centred on the desktop for
//    poDesktopCenter and poScreenCenter (both: the whole X screen); Color, as the background
//    of a form nobody draws on; Caption, Handle, Close and the events OnCreate, OnActivate,
//    OnKeyDown (virtual-key codes) and OnDestroy.
//  - TApplication: Initialize, CreateForm, Run (the message loop with idle processing),
//    Terminate, and the application events that TApplicationEvents hands on.
// Leaves out: controls, painting, menus, modal forms, more than one visible form, OnClose and
// CloseQuery, scaling by PixelsPerInch, fonts (kept as values, never drawn).
#pragma once

#include <string>
#include <vector>

#include "../win32/Windows.h"
#include "Classes.h"
#include "Graphics.h"

using TFontCharset = std::uint8_t;
inline constexpr TFontCharset DEFAULT_CHARSET = 1;

using TFontStyles = unsigned;

enum class TPosition { poDesigned, poDesktopCenter, poScreenCenter };
using enum TPosition;

// The stored properties of a form, as the form designer writes them.
struct TFormResource {
  const char* Name;
  const char* ClassName;
  int Left, Top;
  int Width, Height;  // outer size, frame included
  const char* Caption;
  TColor Color;
  struct {
    TFontCharset Charset;
    TColor Color;
    int Height;
    const char* Name;
    TFontStyles Style;
  } Font;
  bool OldCreateOrder;
  TPosition Position;
  int PixelsPerInch;
  int TextHeight;
};

class TForm : public TComponent {
 public:
  // The frame the original platform draws around a form's client area.
  static constexpr int FrameBorder = 4;
  static constexpr int CaptionHeight = 23;

  // Builds the form and its window, hidden. OnCreate runs later, from AfterConstruction.
  TForm(TComponent* owner, const TFormResource& resource);
  ~TForm() override;

  // Fires OnCreate; CreateForm calls it once construction is complete.
  virtual void AfterConstruction();
  // Fires OnDestroy.
  void BeforeDestruction() override;

  HWND Handle() const { return handle_; }
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  int ClientWidth() const { return clientWidth_; }
  int ClientHeight() const { return clientHeight_; }
  bool Visible() const { return visible_; }

  // Closing the main form ends the application; any other form is hidden.
  void Close();
  void Show();

  TNotifyEvent OnCreate;
  TNotifyEvent OnActivate;
  TNotifyEvent OnDestroy;
  TKeyEvent OnKeyDown;

 private:
  friend class TApplication;
  void Activate();
  void KeyDown(WORD key, TShiftState shift);

  HWND handle_ = nullptr;
  std::string caption_;
  int clientWidth_ = 0;
  int clientHeight_ = 0;
  TColor color_ = clBtnFace;
  TPosition position_ = poDesigned;
  bool visible_ = false;
  bool shownOnce_ = false;
};

class TApplicationEvents;

class TApplication : public TComponent {
 public:
  TApplication();
  ~TApplication() override;

  // Opens the display. Without one, prints a line naming it and ends the process with status 1.
  void Initialize();

  // Makes a form owned by the application and sets reference to it before its OnCreate runs.
  // The first form created becomes the main form.
  template <class TFormClass>
  void CreateForm(TFormClass*& reference) {
    auto* form = new TFormClass(this);
    reference = form;
    if (!mainForm_) mainForm_ = form;
    form->AfterConstruction();
  }

  // Shows the main form, activates it once, and runs the message loop until the main form is
  // closed. Then frees the forms, so that OnDestroy has run before Run returns. Whatever way
  // the process ends once Initialize has run (exit() included, or a lost display), the forms
  // are freed before the objects made before main, such as the loaded Direct3D runtime.
  void Run();

  // One turn of the message loop: handles every pending event, then idles. SDL's event sources
  // are read at most once a millisecond, and whenever it blocks. Returns false once the
  // application has been told to end. Blocks for the next event when the idle handlers leave
  // Done true.
  bool ProcessMessages();

  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }
  TForm* MainForm() const { return mainForm_; }

  // Whether the main form's window is minimized, as the application's events have followed it.
  bool Minimized() const { return minimized_; }

 private:
  friend class TApplicationEvents;
  friend class TForm;
  void Idle(bool& done);
  void HandleMessage(const union SDL_Event& event);
  void HandleWindowEvent(TForm* form, std::uint8_t event);
  void FormDestroyed(TForm* form);
  // Frees the forms, then closes SDL (unless the display is lost). Safe to call again.
  void TearDown();
  static void TearDownLive();

  std::vector<TApplicationEvents*> events_;
  TForm* mainForm_ = nullptr;
  bool initialized_ = false;
  bool terminated_ = false;
  bool minimized_ = false;
  bool tearingDown_ = false;
  std::uint64_t lastPump_ = ~std::uint64_t{0};  // SDL's tick of the last pump of its events
};

extern TApplication* Application;

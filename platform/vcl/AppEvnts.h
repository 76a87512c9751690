// GUI framework stand-in, TApplicationEvents: a component that hands on the application's
// OnIdle, OnMinimize and OnRestore events to its owner's handlers.
// Leaves out: every other application event (OnMessage, OnActivate, OnException, ...).
#pragma once

#include "Classes.h"

class TApplication;

class TApplicationEvents : public TComponent {
 public:
  explicit TApplicationEvents(TComponent* owner);
  ~TApplicationEvents() override;

  TIdleEvent OnIdle;
  TNotifyEvent OnMinimize;
  TNotifyEvent OnRestore;

 private:
  TApplication& application_;
};

// TApplicationEvents: registers with the application for as long as it lives.
#include "AppEvnts.h"

#include <algorithm>

#include "Forms.h"

namespace {

// The application whose form (or other component) owns this one; the global one otherwise.
TApplication& ApplicationOf(TComponent* component) {
  for (; component; component = component->Owner())
    if (auto* application = dynamic_cast<TApplication*>(component)) return *application;
  return *Application;
}

}  // namespace

TApplicationEvents::TApplicationEvents(TComponent* owner)
    : TComponent(owner), application_(ApplicationOf(owner)) {
  application_.events_.push_back(this);
}

TApplicationEvents::~TApplicationEvents() {
  auto& events = application_.events_;
  events.erase(std::remove(events.begin(), events.end(), this), events.end());
}

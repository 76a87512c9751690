#include "AppEvnts.h"

#include <algorithm>

#include "Forms.h"

TApplicationEvents::TApplicationEvents(TComponent* owner) : TComponent(owner) {
  Application->events_.push_back(this);
}

TApplicationEvents::~TApplicationEvents() {
  auto& events = Application->events_;
  events.erase(std::remove(events.begin(), events.end(), this), events.end());
}

// Ownership and two-step destruction of components.
#include "Classes.h"

#include <algorithm>

void TObject::Free(TObject* object) {
  if (!object) return;
  object->BeforeDestruction();
  delete object;
}

TComponent::TComponent(TComponent* owner) : owner_(owner) {
  if (owner_) owner_->Insert(this);
}

TComponent::~TComponent() {
  // Owned components are freed first, while this object still holds its list; each one's
  // destructor calls Remove on this, which is how DestroyComponents' loop ends.
  DestroyComponents();
  if (owner_) owner_->Remove(this);
}

void TComponent::DestroyComponents() {
  while (!components_.empty()) {
    TComponent* last = components_.back();
    Free(last);  // its destructor removes it from components_
  }
}

void TComponent::Remove(TComponent* component) {
  // Erase-remove drops every entry equal to the pointer, and leaves the list unchanged when the
  // pointer is not in it.
  components_.erase(std::remove(components_.begin(), components_.end(), component),
                    components_.end());
}

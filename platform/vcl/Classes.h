// GUI framework stand-in, the component model: TObject, TComponent, the event types.
//
// Provides: ownership (a component frees the components it owns), the framework's two-step
// destruction (BeforeDestruction, then the destructor) and the event signatures the
// program's handlers use. Leaves out: streaming, notifications, published-method lookup.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "../win32/Windows.h"

class TObject {
 public:
  virtual ~TObject() = default;
  // Runs before the destructor chain, while the most derived object is still whole.
  virtual void BeforeDestruction() {}
  // Frees an object the framework's way: BeforeDestruction, then delete. Safe on nullptr.
  static void Free(TObject* object);
};

class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  std::string Name;

 protected:
  // Frees the owned components, newest first.
  void DestroyComponents();

 private:
  void Insert(TComponent* component) { components_.push_back(component); }
  void Remove(TComponent* component);

  TComponent* owner_;
  std::vector<TComponent*> components_;
};

// Modifier keys held with a key press.
enum TShiftFlag : unsigned { ssShift = 1u << 0, ssAlt = 1u << 1, ssCtrl = 1u << 2 };
using TShiftState = unsigned;

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TKeyEvent = std::function<void(TObject* Sender, WORD& Key, TShiftState Shift)>;
using TIdleEvent = std::function<void(TObject* Sender, bool& Done)>;

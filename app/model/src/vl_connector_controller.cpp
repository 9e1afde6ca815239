/*
 * Keeps the registered connector classes and builds connectors from them. The classes sit in a
 * process-wide registry, fixed slots before appended ones, and this order decides which connector
 * a search meets first. loadConnectors builds the list and stores it in the registry, where other
 * controllers pick it up. Lookups by identity class or title can create a connector that is not
 * loaded yet, while a lookup by capability searches only the loaded ones.
 */
#include "model/vl_connector_controller.h"

#include <array>
#include <optional>

namespace model {

namespace {

struct Registry {
  std::mutex mutex;
  std::array<VLConnectorClass, 4> slots;
  std::vector<VLConnectorClass> appended;
  // Unset means not built yet, which differs from a list that was built and came out empty.
  std::optional<std::vector<VLConnectorPtr>> allConnectors;
  std::shared_ptr<VLConnectorController> shared;
};

VLConnectorClass smsClass() {
  return {"SMS", "VLIdentityTelephone", [] { return std::make_shared<VLConnectorSMS>(); }};
}

// Created once, never released.
Registry& registry() {
  // Never releasing it lets destructors that run at process exit still reach the registry. The
  // language makes this initialisation run once even when threads race for it.
  static Registry* instance = [] {
    auto* r = new Registry;
    r->slots[static_cast<size_t>(VLConnectorController::Slot::SMS)] = smsClass();
    return r;
  }();
  return *instance;
}

}  // namespace

std::shared_ptr<VLConnectorController> VLConnectorController::sharedController() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (!r.shared) r.shared = std::make_shared<VLConnectorController>();
  return r.shared;
}

void VLConnectorController::setConnectorClassForSlot(Slot slot, VLConnectorClass connectorClass) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.slots[static_cast<size_t>(slot)] = std::move(connectorClass);
}

void VLConnectorController::registerConnectorClass(VLConnectorClass connectorClass) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.appended.push_back(std::move(connectorClass));
}

// Returns copies, so loadConnectors can run the factories without holding the registry lock. Slots
// nobody has filled are skipped.
std::vector<VLConnectorClass> VLConnectorController::registeredClasses() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<VLConnectorClass> classes;
  for (const VLConnectorClass& c : r.slots) {
    if (c) classes.push_back(c);
  }
  for (const VLConnectorClass& c : r.appended) {
    if (c) classes.push_back(c);
  }
  return classes;
}

// Controllers and connectors already handed out live on with their holders; only the registry
// forgets them.
void VLConnectorController::resetForTesting() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.slots = {};
  r.slots[static_cast<size_t>(Slot::SMS)] = smsClass();
  r.appended.clear();
  r.allConnectors.reset();
  r.shared.reset();
}

void VLConnectorController::loadConnectors() {
  {
    std::lock_guard lock(mutex_);
    if (!loadedConnectors_.empty()) return;
  }
  Registry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    // Reusing the stored list gives every controller the same connector objects instead of a
    // second set.
    if (r.allConnectors) {
      std::lock_guard own(mutex_);
      loadedConnectors_ = *r.allConnectors;
      return;
    }
  }
  std::vector<VLConnectorPtr> built;
  for (const VLConnectorClass& c : registeredClasses()) {
    // The factory runs with neither lock held. After each one the visible list is replaced by what
    // is built so far, so loadedConnectors() on another thread can see a partial list. A factory
    // that returns null is left out.
    if (VLConnectorPtr connector = c.make()) built.push_back(connector);
    std::lock_guard own(mutex_);
    loadedConnectors_ = built;
  }
  std::lock_guard lock(r.mutex);
  r.allConnectors = built;
}

void VLConnectorController::startLoading() {
  loadConnectors();
  for (const VLConnectorPtr& connector : allConnectors()) connector->startLoading();
}

std::vector<VLConnectorPtr> VLConnectorController::allConnectors() {
  loadConnectors();
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.allConnectors.value_or(std::vector<VLConnectorPtr>{});
}

std::vector<VLConnectorPtr> VLConnectorController::loadedConnectors() const {
  std::lock_guard lock(mutex_);
  return loadedConnectors_;
}

// Returns the first loaded match. Failing that, it creates a connector for every matching class
// and returns the last one made. Those connectors join this controller's loaded list but not the
// registry's.
VLConnectorPtr VLConnectorController::findOrCreate(
    const std::function<bool(const std::string& title, const std::string& cls)>& match) {
  std::lock_guard lock(mutex_);
  for (const VLConnectorPtr& connector : loadedConnectors_) {
    if (match(connector->classTitle(), connector->classIdentityClass())) return connector;
  }
  VLConnectorPtr last;
  for (const VLConnectorClass& c : registeredClasses()) {
    if (!match(c.title, c.identityClass)) continue;
    if (VLConnectorPtr connector = c.make()) {
      loadedConnectors_.push_back(connector);
      last = connector;
    }
  }
  return last;
}

VLConnectorPtr VLConnectorController::connectorForIdentityClass(const std::string& identityClass) {
  // Refused up front, so an empty name cannot match a class registered with an empty one.
  if (identityClass.empty()) return nullptr;
  return findOrCreate([&](const std::string&, const std::string& cls) { return cls == identityClass; });
}

VLConnectorPtr VLConnectorController::connectorForIdentity(const VLIdentityPtr& identity) {
  return identity ? connectorForIdentityClass(identity->className()) : nullptr;
}

// Does not trigger loading, so the result is null until a connector with the capability has been
// loaded. If several have it, the earliest in the list wins.
VLConnectorPtr VLConnectorController::connectorForCapability(const std::string& capability) const {
  std::lock_guard lock(mutex_);
  for (const VLConnectorPtr& connector : loadedConnectors_) {
    if (connector->hasCapability(capability)) return connector;
  }
  return nullptr;
}

VLConnectorPtr VLConnectorController::connectorWithTitle(const std::string& title) {
  if (title.empty()) return nullptr;
  return findOrCreate([&](const std::string& t, const std::string&) { return t == title; });
}

}  // namespace model

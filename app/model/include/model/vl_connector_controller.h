// The connector registry: creates the connectors once, starts them, and finds
// the connector for an identity, a capability or a title. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/vl_connector.h"

namespace model {

// A registered connector class: its class title, its identity class and how
// to make one.
struct VLConnectorClass {
  std::string title;
  std::string identityClass;
  std::function<VLConnectorPtr()> make;
  explicit operator bool() const { return static_cast<bool>(make); }
};

class VLConnectorController {
 public:
  // The fixed places of the registered classes, in registration order.
  enum class Slot { AddressBook, Messenger, MSN, SMS };

  static std::shared_ptr<VLConnectorController> sharedController();
  // Fills one fixed place (the address-book, messenger and MSN connectors
  // live in other layers and install themselves; SMS is filled here).
  static void setConnectorClassForSlot(Slot slot, VLConnectorClass connectorClass);
  // Appends a class after the fixed places.
  static void registerConnectorClass(VLConnectorClass connectorClass);
  // The registered classes in order: the filled fixed places, then the
  // appended ones.
  static std::vector<VLConnectorClass> registeredClasses();
  // Forgets the connectors, the registry and the classes (back to SMS alone).
  static void resetForTesting();

  // Loads once per process: one connector of each registered class, in order.
  void loadConnectors();
  // Loads, then starts every connector of allConnectors, in order.
  void startLoading();
  std::vector<VLConnectorPtr> allConnectors();
  std::vector<VLConnectorPtr> loadedConnectors() const;

  // The first loaded connector of exactly that identity class; else one made
  // of every matching registered class (the last is the answer); else null.
  VLConnectorPtr connectorForIdentityClass(const std::string& identityClass);
  VLConnectorPtr connectorForIdentity(const VLIdentityPtr& identity);
  VLConnectorPtr connectorForCapability(const std::string& capability) const;
  VLConnectorPtr connectorWithTitle(const std::string& title);

 private:
  VLConnectorPtr findOrCreate(const std::function<bool(const std::string& title, const std::string& cls)>& match);

  mutable std::recursive_mutex mutex_;
  std::vector<VLConnectorPtr> loadedConnectors_;
};

}  // namespace model

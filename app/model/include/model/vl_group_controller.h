// Hands out groups by name, makes the smart groups, keeps the two most
// recently used plain and smart groups, and keeps the list of group names.
// Main thread.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fnd/error.h"
#include "model/vl_group.h"

namespace model {

class VLGroupSmartKMsgr;

inline constexpr const char* kVLGroupControllerErrorDomain = "VLGroupControllerErrorDomain";
// The name is already taken.
inline constexpr int kVLGroupControllerErrorNameTaken = 1;

class VLGroupController {
 public:
  static std::shared_ptr<VLGroupController> sharedGroupController();
  // Drops the controller and its groups (tests).
  static void disposeForTesting();
  static std::shared_ptr<VLGroupSmartKMsgr> korviMessengerGroup();
  static VLGroupPtr allContactsGroup();

  VLGroupController();

  // The localised "All Contacts", "Recent Contacts", "Korvi! Zevavorad".
  static std::string allContactsName();
  static std::string recentContactsName();
  static std::string messengerName();

  const std::vector<std::string>& groupNames() const { return groupNames_; }
  const std::vector<std::string>& smartGroupNames() const { return smartGroupNames_; }
  const std::vector<VLGroupPtr>& groupsCache() const { return groupsCache_; }
  const std::vector<VLGroupPtr>& smartGroupsCache() const { return smartGroupsCache_; }

  VLGroupPtr smartGroupWithName(const std::string& name);
  VLGroupPtr groupWithName(const std::string& name);
  bool groupExistsWithName(const std::string& name) const;
  bool addGroup(const VLGroupPtr& group, std::shared_ptr<fnd::Error>* error);
  bool renameGroupToName(const VLGroupPtr& group, const std::string& newName, std::shared_ptr<fnd::Error>* error);
  void deleteGroupAtIndex(size_t index);
  void updateGroupsFromSet(const std::vector<std::string>& names);

 private:
  void addToCache(const VLGroupPtr& group, bool smart);
  VLGroupPtr retrieveFromCacheByName(const std::string& name, bool smart) const;
  void removeFromCacheByName(const std::string& name);

  std::vector<std::string> groupNames_;
  std::vector<std::string> smartGroupNames_;
  std::vector<VLGroupPtr> groupsCache_;
  std::vector<VLGroupPtr> smartGroupsCache_;
};

}  // namespace model

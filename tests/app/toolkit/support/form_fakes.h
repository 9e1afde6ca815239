// A markup page host and a form model for the toolkit's form tests: they
// record every call and answer as told.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/actions.h"
#include "toolkit/form_controls.h"
#include "ui/view_controller.h"

namespace toolkit::testing {

class RecordingPageHost : public PageHost {
 public:
  // The map keeps only the latest controller for a name, while pageOrder also records repeated
  // registrations.
  void addNewPageController(std::shared_ptr<ui::ViewController> controller, const std::string& pageName) override {
    pages[pageName] = std::move(controller);
    pageOrder.push_back(pageName);
  }
  void pushPage(const std::string& pageName) override { pushed.push_back(pageName); }
  void popPage() override { ++pops; }
  void popToPage(const std::string& pageName) override { poppedTo.push_back(pageName); }
  // Has three answers: nullopt with nothing recorded when webPages is off, otherwise the address
  // is recorded and showsWebPages is returned.
  std::optional<bool> pushWebPageWithURLString(const std::string& url) override {
    if (!webPages) return std::nullopt;
    webPagesAsked.push_back(url);
    return showsWebPages;
  }

  // Knobs.
  bool webPages = false;      // the host has web pages at all
  bool showsWebPages = true;  // and shows them itself
  // Records.
  std::map<std::string, std::shared_ptr<ui::ViewController>> pages;
  std::vector<std::string> pageOrder, pushed, poppedTo, webPagesAsked;
  int pops = 0;
};

// Acts as both the model and its submission, so a test can compare submittedModel with the model
// it made.
class RecordingFormModel : public FormModel, public FormSubmission {
 public:
  std::optional<std::string> modelId() const override { return "form"; }
  // operator[] adds an empty entry for an unknown ref, so even a read can make values grow.
  std::string stringForRef(const std::string& ref) override { return values[ref]; }
  void updateRef(const std::string& ref, const std::string& text) override {
    values[ref] = text;
    updates.push_back(ref + "=" + text);
  }
  // Writes one digit per item in order: three items with only the second on are recorded as
  // "ref:010".
  void updateSelect(const std::string& ref, const SelectItems& items) override {
    std::string on;
    for (const auto& item : items) on += item->on() ? '1' : '0';
    updates.push_back(ref + ":" + on);
  }
  void updateSelectOne(const std::string& ref, const std::shared_ptr<SelectItem>& item) override {
    updates.push_back(ref + "->" + item->value);
  }
  std::shared_ptr<FormSubmission> submission() override { return self.lock(); }
  void submitDataForModel(FormModel& model) override {
    ++submissions;
    // A plain pointer that owns nothing; it is valid only as long as the submitted model lives.
    submittedModel = &model;
  }

  // Weak, because a shared pointer to itself would keep the model alive for good. It is filled in
  // by make(); in a model built any other way submission() returns null.
  std::weak_ptr<RecordingFormModel> self;
  std::map<std::string, std::string> values;
  std::vector<std::string> updates;
  int submissions = 0;
  FormModel* submittedModel = nullptr;

  static std::shared_ptr<RecordingFormModel> make() {
    auto model = std::make_shared<RecordingFormModel>();
    model->self = model;
    return model;
  }
};

}  // namespace toolkit::testing

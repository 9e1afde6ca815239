// What the chat controller asks of each parser that marks up a message's
// text: the ranges to replace (emoticon images, links) and the ranges that
// carry an action.
#pragma once

#include <cstddef>
#include <vector>

#include "fnd/value.h"
#include "model/vl_instant_message.h"

namespace model {

class VLInstantMessageInterrogator {
 public:
  virtual ~VLInstantMessageInterrogator() = default;
  // Each range is a dictionary with at least VLIMAttributeSourceLocation and
  // VLIMAttributeSourceLength (UTF-16 units of the message's text). Either
  // out-argument may be null.
  virtual void interrogateReplaceRangesAndProvideActionsForRanges(const VLInstantMessage& message,
                                                                  std::vector<fnd::Dict>* replaceRanges,
                                                                  std::vector<fnd::Dict>* actions) = 0;
  virtual void performActionForRequestedRangeOfMessage(size_t location, size_t length,
                                                       const VLInstantMessage& message) = 0;
};

}  // namespace model

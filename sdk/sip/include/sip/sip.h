// The SIP stack of the signalling service: libosip2 behind a thin layer.
// Each role the signalling code expects of its stack is one class here:
//
//   stream framing (ConnectionBase)           sip::StreamFramer      framer.h
//   message and header access (SipMessage)    sip::Message           message.h
//   extension headers (ExtensionHeader)       sip::ExtensionHeader   message.h
//   request/response builders (Helper)        sip::make_request ...  builders.h
//   digest authorization (Helper)             sip::add_authorization digest.h
//   bodies (Mime, GenericContents,
//     MultipartMixedContents, SdpContents)    sip::BodyPart, SdpMessage  body.h
//   transactions and timers (SipStack)        sip::TransactionLayer  transactions.h
//   message counters (StatisticsMessage)      sip::Counters          transactions.h
//   external logger, parameter encoding       sip::install_stack_log,
//     (ExternalLogger, ParserCategory)          encode_header_params adaptations.h
//   identifiers                               sip::generate_uuid     uuid.h
#pragma once

#include "sip/adaptations.h"
#include "sip/body.h"
#include "sip/builders.h"
#include "sip/digest.h"
#include "sip/framer.h"
#include "sip/message.h"
#include "sip/transactions.h"
#include "sip/uuid.h"

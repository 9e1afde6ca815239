// The model's public interface: identities, contacts, status messages, the URL
// parser and the truth source.
#pragma once

#include "model/config.h"
#include "model/log.h"
#include "model/url.h"
#include "model/vl_contact.h"
#include "model/vl_contact_controller_truth_source.h"
#include "model/vl_contact_data_source.h"
#include "model/vl_contact_info.h"
#include "model/vl_contact_self.h"
#include "model/vl_identity.h"
#include "model/vl_identity_address_book.h"
#include "model/vl_identity_contact.h"
#include "model/vl_identity_email.h"
#include "model/vl_identity_im.h"
#include "model/vl_identity_im_networks.h"
#include "model/vl_identity_telephone.h"
#include "model/vl_status_message.h"
#include "model/vl_telephone_formatter.h"
#include "model/vl_telephone_helpers.h"
#include "model/vl_urls_parser.h"

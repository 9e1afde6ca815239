// The whole foundation library: one include for every fnd header.
#pragma once

#include "fnd/bundle.h"
#include "fnd/clock.h"
#include "fnd/error.h"
#include "fnd/file_handle.h"
#include "fnd/notification.h"
#include "fnd/object.h"
#include "fnd/observable.h"
#include "fnd/operation_queue.h"
#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "fnd/text.h"
#include "fnd/thread.h"
#include "fnd/user_defaults.h"
#include "fnd/value.h"

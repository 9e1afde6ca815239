// Umbrella header: every public header of the foundation library.
#pragma once

#include "fnd/cookie_store.h"
#include "fnd/http.h"
#include "fnd/http_connection.h"
#include "fnd/reachability.h"

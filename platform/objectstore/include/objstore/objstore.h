// The per-user object store over SQLite: models, stores, contexts and records.
#pragma once

#include "objstore/context.h"
#include "objstore/managed_object.h"
#include "objstore/model.h"
#include "objstore/predicate.h"
#include "objstore/result.h"
#include "objstore/sql_statement.h"
#include "objstore/store.h"

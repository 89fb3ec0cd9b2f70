#pragma once

// Every record type of the resource model and the registry.

#include "api/addons.h"
#include "api/cluster.h"
#include "api/common.h"
#include "api/core.h"
#include "api/meta.h"
#include "api/names.h"
#include "api/object.h"
#include "api/packaging.h"
#include "api/rbac.h"
#include "api/registry.h"
#include "api/scheme.h"

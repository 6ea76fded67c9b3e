#include "core/acl_entry.h"

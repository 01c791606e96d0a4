#include "host/errors.h"

#include "host/text.h"

namespace zolmo::host {

KeyError::KeyError(const Value& key) : LookupError(repr(key)), key_(key) {}

}  // namespace zolmo::host

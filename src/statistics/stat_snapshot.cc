#include "statistics/stat.h"

namespace zuza {

// The snapshot's figures are not gathered yet: events that carry one are
// sent with their own fields and the common keys only.
void Stat::BuildSnapshot(BencodedDict& /*dict*/) {}

}  // namespace zuza
